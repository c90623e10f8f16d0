#include "diagnostics/report_import.hpp"

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ip_address.hpp"
#include "targets/targets.hpp"

namespace orlavin::diagnostics {

namespace {

constexpr std::string_view ipv4_separator = " \u2014 IPv4 ";
constexpr std::string_view arrow_separator = " \u2192 ";
constexpr std::string_view ping_prefix = "Ping destination : ";

// The host name of the last per-address banner, to give a traced address its name back.
struct PendingTitle {
    std::string host;
    std::string address;
};

// Entries and ports in order of first sight, each kept once. An entry is a host (by its
// index in `hosts_`) with or without a port. Flat open-addressing tables, and every host text
// in one buffer, keep a hostile report of hundreds of thousands of names linear without an
// allocation per name.
class Findings {
public:
    // Names wait in a small batch so that the table slots they need are fetched from memory
    // ahead of their turn: in a report of distinct names each would otherwise wait for its own.
    void add(std::string_view host, std::optional<std::uint16_t> port) {
        batch_.push_back(Added{static_cast<std::uint32_t>(batch_texts_.size()),
                               static_cast<std::uint32_t>(host.size()), hash_of(host), port});
        batch_texts_ += host;
        if (batch_.size() == batch_limit) {
            settle();
        }
    }

    // Enters the waiting names; the findings below are complete only after it.
    void settle() {
        while ((hosts_.size() + batch_.size()) * 2 > host_slots_.size()) {
            grow_host_slots();
        }
        const std::size_t mask = host_slots_.size() - 1;
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            if (i + prefetch_distance < batch_.size()) {
                __builtin_prefetch(&host_slots_[batch_[i + prefetch_distance].hash & mask]);
            }
            const Added& added = batch_[i];
            enter(host_index(std::string_view(batch_texts_).substr(added.offset, added.size),
                             added.hash),
                  added.port);
        }
        batch_.clear();
        batch_texts_.clear();
    }

    void add_port(std::uint16_t port) {
        if (!seen_ports_[port]) {
            seen_ports_[port] = true;
            ports_.push_back(port);
        }
    }

    bool empty() const { return entries_.empty() && batch_.empty(); }

    std::string destinations_text() const {
        std::string out;
        out.reserve(texts_.size() + entries_.size() * 10);
        for (const Entry& e : entries_) {
            const HostRecord& host = hosts_[e.host];
            if (!e.port && host.has_port) {
                continue; // the same host is listed with its port
            }
            if (!out.empty()) {
                out += ", ";
            }
            const std::string_view text = text_of(host);
            if (e.port && text.find(':') != std::string_view::npos) {
                out += '[';
                out += text;
                out += ']';
            } else {
                out += text;
            }
            if (e.port) {
                out += ':';
                out += std::to_string(*e.port);
            }
        }
        return out;
    }

    std::string ports_text() const {
        if (ports_.empty()) {
            return "443";
        }
        std::string out;
        for (std::uint16_t p : ports_) {
            if (!out.empty()) {
                out += ',';
            }
            out += std::to_string(p);
        }
        return out;
    }

private:
    struct HostRecord {
        std::uint32_t offset = 0; // of the text in `texts_`
        std::uint32_t size = 0;
        bool has_port = false;
        bool has_plain_entry = false;
    };
    struct Entry {
        std::uint32_t host;
        std::optional<std::uint16_t> port;
    };

    // A set of 64-bit keys, open addressing, at most half full.
    class KeySet {
    public:
        // False when the key was there already.
        bool insert(std::uint64_t key) {
            if ((size_ + 1) * 2 > slots_.size()) {
                grow();
            }
            std::size_t slot = mix(key) & (slots_.size() - 1);
            while (slots_[slot] != empty) {
                if (slots_[slot] == key) {
                    return false;
                }
                slot = (slot + 1) & (slots_.size() - 1);
            }
            slots_[slot] = key;
            ++size_;
            return true;
        }

    private:
        static constexpr std::uint64_t empty = ~std::uint64_t{0};
        static std::size_t mix(std::uint64_t key) {
            key ^= key >> 33;
            key *= 0xff51afd7ed558ccdu;
            return static_cast<std::size_t>(key ^ key >> 33);
        }
        void grow() {
            std::vector<std::uint64_t> old = std::move(slots_);
            slots_.assign(old.empty() ? 64 : old.size() * 2, empty);
            for (std::uint64_t key : old) {
                if (key != empty) {
                    std::size_t slot = mix(key) & (slots_.size() - 1);
                    while (slots_[slot] != empty) {
                        slot = (slot + 1) & (slots_.size() - 1);
                    }
                    slots_[slot] = key;
                }
            }
        }
        std::vector<std::uint64_t> slots_;
        std::size_t size_ = 0;
    };

    static std::uint64_t hash_of(std::string_view text) {
        std::uint64_t hash = 0xcbf29ce484222325u; // FNV-1a: host texts are short
        for (char c : text) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        }
        return hash ^ hash >> 29;
    }

    std::string_view text_of(const HostRecord& host) const {
        return std::string_view(texts_).substr(host.offset, host.size);
    }

    void enter(std::uint32_t index, std::optional<std::uint16_t> port) {
        HostRecord& record = hosts_[index];
        if (port) {
            if (!entry_keys_.insert(static_cast<std::uint64_t>(index) << 16 | *port)) {
                return;
            }
            record.has_port = true;
        } else {
            if (record.has_plain_entry) {
                return;
            }
            record.has_plain_entry = true;
        }
        entries_.push_back(Entry{index, port});
    }

    // Each slot holds a host's index and, above it, the low half of its hash: a probe touches
    // the host text (far away in memory) only when the hashes agree, and a larger table is
    // filled from the old one in slot order, which writes it nearly in order too.
    void grow_host_slots() {
        std::vector<std::uint64_t> old = std::move(host_slots_);
        host_slots_.assign(old.empty() ? 64 : old.size() * 2, no_host);
        for (const std::uint64_t entry : old) {
            if (entry != no_host) {
                host_slots_[free_slot(entry >> 32)] = entry;
            }
        }
    }

    // The index of `host`, entered as a new host when it is not known; the table has room.
    std::uint32_t host_index(std::string_view host, std::uint64_t hash) {
        const std::uint64_t tag = hash << 32;
        const std::size_t mask = host_slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (host_slots_[slot] != no_host) {
            const std::uint64_t entry = host_slots_[slot];
            const auto index = static_cast<std::uint32_t>(entry & index_mask);
            if ((entry & ~index_mask) == tag && text_of(hosts_[index]) == host) {
                return index;
            }
            slot = (slot + 1) & mask;
        }
        const auto index = static_cast<std::uint32_t>(hosts_.size());
        host_slots_[slot] = tag | index;
        hosts_.push_back(HostRecord{static_cast<std::uint32_t>(texts_.size()),
                                    static_cast<std::uint32_t>(host.size())});
        texts_ += host;
        return index;
    }

    std::size_t free_slot(std::uint64_t hash) const {
        const std::size_t mask = host_slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (host_slots_[slot] != no_host) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    // A name added and not yet entered; its text is in `batch_texts_`.
    struct Added {
        std::uint32_t offset;
        std::uint32_t size;
        std::uint64_t hash;
        std::optional<std::uint16_t> port;
    };

    static constexpr std::size_t batch_limit = 4096;
    static constexpr std::size_t prefetch_distance = 16;
    static constexpr std::uint64_t index_mask = 0xFFFF'FFFFu;
    static constexpr std::uint64_t no_host = ~std::uint64_t{0};
    std::vector<Added> batch_;
    std::string batch_texts_;
    std::vector<HostRecord> hosts_;
    std::string texts_;
    std::vector<std::uint64_t> host_slots_;
    KeySet entry_keys_;
    std::vector<Entry> entries_;
    std::vector<std::uint16_t> ports_;
    std::bitset<65536> seen_ports_;
};

// The first, second and last white-space separated words of a text.
struct Words {
    std::string_view first;
    std::string_view second;
    std::string_view last;
    std::size_t count = 0;
};

Words split_words(std::string_view text) {
    Words words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t space = targets::white_space_prefix(text.substr(i))) {
            i += space;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && targets::white_space_prefix(text.substr(i)) == 0) {
            ++i;
        }
        const std::string_view word = text.substr(start, i - start);
        if (words.count == 0) {
            words.first = word;
        } else if (words.count == 1) {
            words.second = word;
        }
        words.last = word;
        ++words.count;
    }
    return words;
}

// The first entry of a destination list that is not blank. Only the first Target of each name
// is kept, so reading the rest of a list (a hostile report holds millions of entries on one
// line) would be work thrown away on the GUI thread.
std::string_view first_entry(std::string_view list) {
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find_first_of(",\n", start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        const std::string_view entry = list.substr(start, end - start);
        if (!targets::trim_white_space(entry).empty()) {
            return entry;
        }
        start = end + 1;
    }
    return {};
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

enum class NameSource { Plain, TraceTcp };

// What one line found: a destination name to validate, with how to read it.
struct FoundName {
    std::string_view name;
    std::uint16_t default_port = 443;
    NameSource source = NameSource::Plain;
};

class ReportReader {
public:
    platform::Status read_line(std::string_view line) {
        if (line.size() >= 2 && line.starts_with("--")) {
            return read_banner(line);
        }
        if (line.size() >= ping_prefix.size() && line.starts_with(ping_prefix)) {
            return take_name(FoundName{line.substr(ping_prefix.size())});
        }
        if (line == "Include DNS Lookup : yes") {
            result_.include_nslookup = true;
            return {};
        }
        if (line.starts_with('>')) {
            return read_echo(line.substr(1));
        }
        return {};
    }

    platform::Result<ReportImport> finish() {
        findings_.settle();
        if (findings_.empty()) {
            return platform::fail("No destinations were found in this report.");
        }
        result_.destinations = findings_.destinations_text();
        result_.tcp_ports = findings_.ports_text();
        return std::move(result_);
    }

private:
    platform::Status read_banner(std::string_view line) {
        std::string_view title = line.substr(2);
        while (!title.empty() && title.front() == '-') {
            title.remove_prefix(1);
        }
        while (!title.empty() && title.back() == '-') {
            title.remove_suffix(1);
        }
        std::size_t split = title.find(ipv4_separator);
        std::size_t separator_size = ipv4_separator.size();
        if (split == std::string_view::npos) {
            split = title.find(arrow_separator);
            separator_size = arrow_separator.size();
        }
        if (split == std::string_view::npos) {
            if (!title.empty()) {
                pending_.reset(); // another section begins
            }
            return {};
        }
        const std::string_view name = title.substr(0, split);
        const std::string_view address = title.substr(split + separator_size);
        if (address.size() > 15 || !platform::parse_ipv4(address) || name == address ||
            platform::parse_ip_address(name)) {
            return {};
        }
        const std::uint16_t ports[] = {443};
        auto targets = targets::parse_destinations(first_entry(name), ports);
        if (!targets) {
            return platform::fail(targets.error());
        }
        pending_ = PendingTitle{std::move(targets->front().host), std::string(address)};
        result_.trace_all_ips = true;
        return {};
    }

    platform::Status read_echo(std::string_view rest) {
        const Words words = split_words(rest);
        if (words.count == 0) {
            return {};
        }
        const std::string command = ascii_lower(words.first);
        const std::string_view after_command = words.count > 1 ? words.last : std::string_view{};
        if (command == "tracert" || command == "tracert.exe") {
            result_.enable_tracert = true;
            return take_name(FoundName{after_command});
        }
        if (command == "tracetcp" || command == "tracetcp.exe") {
            result_.enable_tracetcp = true;
            return take_name(FoundName{words.second, 80, NameSource::TraceTcp});
        }
        if (command == "nslookup" || command == "nslookup.exe") {
            result_.include_nslookup = true;
            return take_name(FoundName{words.second});
        }
        return {};
    }

    platform::Status take_name(const FoundName& found) {
        const std::uint16_t ports[] = {found.default_port};
        auto targets = targets::parse_destinations(first_entry(found.name), ports);
        if (!targets) {
            return platform::fail(targets.error());
        }
        targets::Target& first = targets->front();
        if (pending_ && first.host == pending_->address) {
            first.host = pending_->host;
        }
        if (found.source == NameSource::TraceTcp) {
            findings_.add_port(first.port);
            findings_.add(first.host, first.port);
        } else {
            findings_.add(first.host, std::nullopt);
        }
        return {};
    }

    ReportImport result_;
    Findings findings_;
    std::optional<PendingTitle> pending_;
};

} // namespace

platform::Result<ReportImport> parse_report_import(std::string_view text) {
    ReportReader reader;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto status =
            reader.read_line(targets::trim_white_space(text.substr(start, end - start)));
        if (!status) {
            return platform::fail(status.error());
        }
        start = end + 1;
    }
    return reader.finish();
}

} // namespace orlavin::diagnostics
