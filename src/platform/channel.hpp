#pragma once
// A multi-producer, single-consumer channel: bounded or unbounded, clonable senders, closed
// for the receiver when the last sender is gone and for senders when the receiver is gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orlavin::platform {

namespace channel_detail {

template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t capacity = 0; // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;
};

} // namespace channel_detail

template <typename T>
class Receiver;

// Sending end. Copying it clones the sender; the channel closes when the last copy goes.
template <typename T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            detach();
            shared_ = other.shared_;
            attach();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the value; on a full bounded channel waits for room. Returns false (and drops
    // the value) when the receiver is gone.
    bool send(T value) const {
        if (!shared_) {
            return false;
        }
        std::unique_lock lock(shared_->mutex);
        shared_->writable.wait(lock, [&] {
            return !shared_->receiver_alive || shared_->capacity == 0 ||
                   shared_->queue.size() < shared_->capacity;
        });
        if (!shared_->receiver_alive) {
            return false;
        }
        shared_->queue.push_back(std::move(value));
        lock.unlock();
        shared_->readable.notify_one();
        return true;
    }

    // Queues the value only when there is room now. Returns false when full or closed.
    bool try_send(T value) const {
        if (!shared_) {
            return false;
        }
        std::unique_lock lock(shared_->mutex);
        if (!shared_->receiver_alive ||
            (shared_->capacity != 0 && shared_->queue.size() >= shared_->capacity)) {
            return false;
        }
        shared_->queue.push_back(std::move(value));
        lock.unlock();
        shared_->readable.notify_one();
        return true;
    }

    // True while the receiving end exists.
    bool connected() const {
        if (!shared_) {
            return false;
        }
        std::lock_guard lock(shared_->mutex);
        return shared_->receiver_alive;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {
        attach();
    }
    void attach() {
        if (shared_) {
            std::lock_guard lock(shared_->mutex);
            ++shared_->senders;
        }
    }
    void detach() {
        if (!shared_) {
            return;
        }
        bool last = false;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) {
            shared_->readable.notify_all();
        }
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// Receiving end; move-only. Dropping it makes every later send fail quietly.
template <typename T>
class Receiver {
public:
    Receiver() = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next value without waiting; nothing when the queue is empty.
    std::optional<T> try_recv() {
        if (!shared_) {
            return std::nullopt;
        }
        std::unique_lock lock(shared_->mutex);
        return pop(lock);
    }

    // The next value, waiting at most `timeout`; nothing on time-out or when closed and empty.
    template <typename Rep, typename Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!shared_) {
            return std::nullopt;
        }
        std::unique_lock lock(shared_->mutex);
        shared_->readable.wait_for(
            lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return pop(lock);
    }

    // The next value, waiting as long as it takes; nothing once closed and empty.
    std::optional<T> recv() {
        if (!shared_) {
            return std::nullopt;
        }
        std::unique_lock lock(shared_->mutex);
        shared_->readable.wait(lock,
                               [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return pop(lock);
    }

    // How many values wait in the queue now.
    std::size_t size() const {
        if (!shared_) {
            return 0;
        }
        std::lock_guard lock(shared_->mutex);
        return shared_->queue.size();
    }

    // True when every sender is gone and nothing is left to receive.
    bool closed() const {
        if (!shared_) {
            return true;
        }
        std::lock_guard lock(shared_->mutex);
        return shared_->senders == 0 && shared_->queue.empty();
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);

    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}

    std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
        if (shared_->queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> value(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        const bool bounded = shared_->capacity != 0;
        lock.unlock();
        if (bounded) {
            shared_->writable.notify_one();
        }
        return value;
    }

    void close() {
        if (!shared_) {
            return;
        }
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->queue);
        }
        shared_->writable.notify_all();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A new channel; capacity 0 means unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    shared->capacity = capacity;
    return {Sender<T>(shared), Receiver<T>(shared)};
}

} // namespace orlavin::platform
