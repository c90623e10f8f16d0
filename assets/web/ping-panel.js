'use strict';
// The ping side of one output pane: host tabs, the selected host's coloured ping lines and a
// canvas graph of the round-trip times with a history slider. app.js makes one per pane and
// hands it the pane's ping groups from every state answer.

const ORLAVIN_COLOR = /^#[0-9a-fA-F]{6}$/;

// A coloured, read-only text in an element, drawn as blocks of lines. The program's lane logs
// grow at the end and lose lines at the front once they are full, so a new answer mostly
// shares its blocks with the one before: those stay in the page untouched, and the browser
// lays out only the blocks that changed rather than the whole 44 KB again.
class OrlavinColoredText {
    static LINES = 16;

    // The [start, end, colour] spans that make sense for `text`: whole numbers in UTF-16
    // units, in order, not overlapping, inside the text, and a colour "#" and six hex digits.
    // Anything else is left in the default colour rather than trusted.
    static validSpans(text, spans) {
        const valid = [];
        if (!Array.isArray(spans)) {
            return valid;
        }
        let pos = 0;
        for (const span of spans) {
            if (!Array.isArray(span)) {
                continue;
            }
            const [start, end, color] = span;
            if (!Number.isInteger(start) || !Number.isInteger(end) || start < pos || end <= start ||
                end > text.length || typeof color !== 'string' || !ORLAVIN_COLOR.test(color)) {
                continue;
            }
            valid.push([start, end, color]);
            pos = end;
        }
        return valid;
    }

    constructor(element) {
        this.element = element;
        this.clear();
    }

    clear() {
        this.text = '';
        this.spans = [];
        this.blocks = [];
        this.element.replaceChildren();
    }

    // Shows `text` with its spans; false when that is what is shown already.
    show(text, spans) {
        if (typeof text !== 'string') {
            text = '';
        }
        const valid = OrlavinColoredText.validSpans(text, spans);
        if (text === this.text && OrlavinColoredText.sameSpans(valid, this.spans)) {
            return false;
        }
        const cut = this.sharedFrom(text);
        // The last block may have grown, so only the complete blocks before it are kept.
        const candidates = cut < 0 ? [] : this.blocks.slice(0, -1).filter((b) => b.start >= cut);
        const next = [];
        const finder = OrlavinColoredText.spanFinder(valid);
        let pos = 0;
        for (const block of candidates) {
            const start = block.start - cut;
            const end = block.end - cut;
            this.split(text, finder, pos, start, next);
            const key = OrlavinColoredText.keyOf(finder(start, end), start);
            next.push(key === block.key ? {start, end, key, node: block.node, kept: true}
                                        : this.render(text, finder, start, end));
            pos = end;
        }
        this.split(text, finder, pos, text.length, next);

        const kept = new Set(next.filter((b) => b.kept).map((b) => b.node));
        for (const block of this.blocks) {
            if (!kept.has(block.node)) {
                block.node.remove();
            }
        }
        let cursor = this.element.firstChild;
        for (const block of next) {
            if (block.kept) {
                cursor = block.node.nextSibling;
            } else {
                this.element.insertBefore(block.node, cursor);
            }
        }
        this.text = text;
        this.spans = valid;
        this.blocks = next;
        return true;
    }

    static sameSpans(a, b) {
        if (a.length !== b.length) {
            return false;
        }
        for (let i = 0; i < a.length; i++) {
            if (a[i][0] !== b[i][0] || a[i][1] !== b[i][1] || a[i][2] !== b[i][2]) {
                return false;
            }
        }
        return true;
    }

    // How much of the shown text's front the new text has lost, when the new text is the
    // rest of the shown one with more at its end; -1 when it is something else.
    sharedFrom(text) {
        const old = this.text;
        if (old === '') {
            return -1;
        }
        if (text.startsWith(old)) {
            return 0;
        }
        const at = old.indexOf(text.slice(0, 256));
        return at > 0 && text.startsWith(old.slice(at)) ? at : -1;
    }

    // A finder of the spans that overlap [start, end), clipped to it; asked in increasing order.
    static spanFinder(spans) {
        let first = 0;
        return (start, end) => {
            while (first < spans.length && spans[first][1] <= start) {
                first++;
            }
            const found = [];
            for (let i = first; i < spans.length && spans[i][0] < end; i++) {
                found.push([Math.max(start, spans[i][0]), Math.min(end, spans[i][1]), spans[i][2]]);
            }
            return found;
        };
    }

    static keyOf(spans, offset) {
        return spans.map(([s, e, c]) => `${s - offset},${e - offset},${c}`).join(';');
    }

    // New blocks of at most LINES lines for [from, to).
    split(text, finder, from, to, out) {
        let start = from;
        while (start < to) {
            let end = start;
            for (let lines = 0; lines < OrlavinColoredText.LINES && end < to; lines++) {
                const br = text.indexOf('\n', end);
                end = br < 0 || br >= to ? to : br + 1;
            }
            out.push(this.render(text, finder, start, end));
            start = end;
        }
    }

    render(text, finder, start, end) {
        const spans = finder(start, end);
        const node = document.createElement('div');
        let pos = start;
        for (const [s, e, color] of spans) {
            if (s > pos) {
                node.append(text.slice(pos, s));
            }
            const piece = document.createElement('span');
            piece.style.color = color;
            piece.textContent = text.slice(s, e);
            node.append(piece);
            pos = e;
        }
        if (pos < end) {
            node.append(text.slice(pos, end));
        }
        return {start, end, key: OrlavinColoredText.keyOf(spans, start), node};
    }
}

// One host's samples by sequence number: the newest `capacity` numbers in a ring of fixed
// size, so a long run costs the same memory after its first hour as after its last.
class OrlavinSampleHistory {
    static LOST = -Infinity; // no JSON number reads as this, so it can mark a lost reply

    constructor(capacity) {
        this.capacity = capacity;
        this.values = null; // made at the first sample; NaN marks a number without a sample
        this.highest = 0;
        this.size = 0;
    }

    set(seq, value) {
        if (seq <= this.highest - this.capacity) {
            return; // older than everything kept
        }
        if (this.values === null) {
            this.values = new Float64Array(this.capacity).fill(NaN);
        }
        if (seq > this.highest) {
            // The numbers in between have no sample, and the ring's oldest make room.
            for (let n = Math.max(this.highest + 1, seq - this.capacity + 1); n <= seq; n++) {
                const slot = n % this.capacity;
                if (!Number.isNaN(this.values[slot])) {
                    this.size--;
                    this.values[slot] = NaN;
                }
            }
            this.highest = seq;
        }
        const slot = seq % this.capacity;
        if (Number.isNaN(this.values[slot])) {
            this.size++;
        }
        this.values[slot] = value === null ? OrlavinSampleHistory.LOST : value;
    }

    // The time in milliseconds, null for a lost reply, undefined for no sample.
    get(seq) {
        if (this.values === null || seq > this.highest || seq <= this.highest - this.capacity || seq <= 0) {
            return undefined;
        }
        const v = this.values[seq % this.capacity];
        return Number.isNaN(v) ? undefined : v === OrlavinSampleHistory.LOST ? null : v;
    }

    has(seq) {
        return this.get(seq) !== undefined;
    }

    * entries() {
        for (let seq = Math.max(1, this.highest - this.capacity + 1); seq <= this.highest; seq++) {
            const v = this.get(seq);
            if (v !== undefined) {
                yield [seq, v];
            }
        }
    }

    * keys() {
        for (const [seq] of this.entries()) {
            yield seq;
        }
    }
}

class OrlavinPingPanel {
    // Sample numbers kept per host; the server sends only its last 100, so this is the history.
    static MAX_SAMPLES = 50000;
    static WINDOW = 100;
    static WHEEL_STEP = 10;
    static DEFAULT_COLOR = '#75baff';

    static validColor(color) {
        return typeof color === 'string' && ORLAVIN_COLOR.test(color);
    }

    // A scrolled view counts as following its end while it is within 30 pixels of the bottom.
    static nearBottom(element) {
        return element.scrollHeight - element.scrollTop - element.clientHeight <= 30;
    }

    constructor(container) {
        this.container = container;
        this.container.classList.add('ping-panel');
        // Reachable from the element, for whoever inspects the page.
        this.container.orlavinPingPanel = this;

        this.bar = document.createElement('div');
        this.bar.className = 'ping-bar';
        this.tabs = document.createElement('div');
        this.tabs.className = 'ping-tabs';
        this.tabs.setAttribute('role', 'tablist');
        this.toggle = document.createElement('button');
        this.toggle.type = 'button';
        this.toggle.className = 'ping-graph-toggle';
        this.toggle.textContent = 'Graph';
        this.toggle.title = 'Toggle ping text / graph.';
        this.toggle.setAttribute('aria-pressed', 'false');
        this.bar.append(this.tabs, this.toggle);

        this.text = document.createElement('pre');
        this.text.className = 'output ping-text';
        this.text.tabIndex = 0;
        this.textView = new OrlavinColoredText(this.text);

        this.graph = document.createElement('div');
        this.graph.className = 'ping-graph';
        this.graph.hidden = true;
        this.canvas = document.createElement('canvas');
        this.canvas.className = 'ping-canvas';
        const sliderRow = document.createElement('div');
        sliderRow.className = 'ping-slider-row';
        this.slider = document.createElement('input');
        this.slider.type = 'range';
        this.slider.className = 'ping-slider';
        this.slider.min = String(OrlavinPingPanel.WINDOW);
        this.slider.max = String(OrlavinPingPanel.WINDOW);
        this.slider.step = '1';
        this.slider.value = String(OrlavinPingPanel.WINDOW);
        this.slider.title = 'Scroll back through ping history. The right edge follows live values.';
        this.mode = document.createElement('span');
        this.mode.className = 'ping-mode';
        this.mode.textContent = 'Live';
        sliderRow.append(this.slider, this.mode);
        this.graph.append(this.canvas, sliderRow);

        this.container.replaceChildren(this.bar, this.text, this.graph);

        this.graphOn = false;
        this.reset();

        this.toggle.addEventListener('click', () => this.setGraph(!this.graphOn));
        this.tabs.addEventListener('click', (event) => {
            const tab = event.target.closest('button[data-host]');
            if (tab) {
                this.selected = tab.dataset.host;
                this.renderTabs();
                this.renderText();
            }
        });
        // Whether the text follows new lines is the user's choice, told by where they scroll.
        this.text.addEventListener('scroll', () => {
            if (this.text.clientHeight > 0) {
                this.following = OrlavinPingPanel.nearBottom(this.text);
            }
        });
        this.slider.addEventListener('input', () => this.moveTo(Number(this.slider.value)));
        this.graph.addEventListener('wheel', (event) => {
            if (event.deltaY === 0) {
                return;
            }
            event.preventDefault();
            const step = event.deltaY > 0 ? OrlavinPingPanel.WHEEL_STEP : -OrlavinPingPanel.WHEEL_STEP;
            this.moveTo(this.position() + step);
        }, {passive: false});
        if (typeof ResizeObserver === 'function') {
            new ResizeObserver(() => this.draw()).observe(this.canvas);
        }
    }

    // Forgets every host and sample: a new run starts from an empty history.
    reset() {
        this.runId = undefined;
        this.hosts = new Map();
        this.selected = null;
        this.following = true;
        this.live = true;
        this.end = OrlavinPingPanel.WINDOW;
        this.highest = 0;
        this.tabKey = '';
        this.tabs.replaceChildren();
        this.tabs.hidden = true;
        this.textView.clear();
        this.syncSlider();
        this.draw();
    }

    get hostCount() {
        return this.hosts.size;
    }

    // The samples of one host (an OrlavinSampleHistory), or undefined.
    samplesOf(host) {
        const entry = this.hosts.get(host);
        return entry ? entry.samples : undefined;
    }

    setGraph(on) {
        this.graphOn = on;
        this.toggle.setAttribute('aria-pressed', on ? 'true' : 'false');
        this.toggle.classList.toggle('on', on);
        this.text.hidden = on;
        this.graph.hidden = !on;
        if (on) {
            this.draw();
        } else {
            this.renderText();
            this.followEnd();
        }
    }

    // One state answer: the pane's ping groups, the run's operation and its run id.
    update(groups, operation, runId) {
        if (runId !== this.runId) {
            this.reset();
            this.runId = runId;
        }
        this.operation = operation;
        if (Array.isArray(groups)) {
            for (const group of groups) {
                this.merge(group);
            }
        }
        if (this.selected === null || !this.hosts.has(this.selected)) {
            this.selected = this.hosts.size > 0 ? this.hosts.keys().next().value : null;
        }
        if (this.live) {
            this.end = Math.max(OrlavinPingPanel.WINDOW, this.highest);
        }
        this.renderTabs();
        this.syncSlider();
        if (this.graphOn) {
            this.draw();
        } else {
            this.renderText();
        }
    }

    merge(group) {
        if (group === null || typeof group !== 'object' || typeof group.host !== 'string') {
            return;
        }
        let entry = this.hosts.get(group.host);
        if (!entry) {
            entry = {samples: new OrlavinSampleHistory(OrlavinPingPanel.MAX_SAMPLES),
                     color: OrlavinPingPanel.DEFAULT_COLOR, text: '', colors: null};
            this.hosts.set(group.host, entry);
        }
        entry.color = OrlavinPingPanel.validColor(group.color) ? group.color
                                                                 : OrlavinPingPanel.DEFAULT_COLOR;
        entry.text = typeof group.text === 'string' ? group.text : '';
        entry.colors = Array.isArray(group.colors) ? group.colors : null;
        if (!Array.isArray(group.samples)) {
            return;
        }
        for (const sample of group.samples) {
            if (!Array.isArray(sample)) {
                continue;
            }
            const seq = sample[0];
            const value = sample[2];
            if (!Number.isInteger(seq) || seq <= 0) {
                continue;
            }
            if (value !== null && !(typeof value === 'number' && Number.isFinite(value))) {
                continue;
            }
            entry.samples.set(seq, value);
        }
        this.highest = Math.max(this.highest, entry.samples.highest);
    }

    renderTabs() {
        const hosts = [...this.hosts.keys()];
        const key = hosts.join('\n') + '\n' + this.selected + '\n' +
                    hosts.map((h) => this.hosts.get(h).color).join(',');
        if (key === this.tabKey) {
            return;
        }
        this.tabKey = key;
        this.tabs.hidden = hosts.length < 2;
        const buttons = hosts.map((host) => {
            const tab = document.createElement('button');
            tab.type = 'button';
            tab.className = 'ping-tab';
            tab.dataset.host = host;
            tab.setAttribute('role', 'tab');
            tab.setAttribute('aria-selected', host === this.selected ? 'true' : 'false');
            const swatch = document.createElement('span');
            swatch.className = 'ping-swatch';
            swatch.style.background = this.hosts.get(host).color;
            tab.append(swatch, host);
            return tab;
        });
        this.tabs.replaceChildren(...buttons);
    }

    renderText() {
        const entry = this.selected === null ? undefined : this.hosts.get(this.selected);
        if (this.textView.show(entry ? entry.text : '', entry ? entry.colors : null)) {
            this.followEnd();
        }
    }

    // Scrolls the text to its end when it follows new lines; a hidden view cannot scroll, so
    // app.js calls this again once the panel is shown.
    followEnd() {
        if (this.following && !this.text.hidden) {
            this.text.scrollTop = this.text.scrollHeight;
        }
    }

    position() {
        return this.live ? Math.max(OrlavinPingPanel.WINDOW, this.highest) : this.end;
    }

    moveTo(end) {
        const max = Math.max(OrlavinPingPanel.WINDOW, this.highest);
        this.end = Math.min(max, Math.max(OrlavinPingPanel.WINDOW, Math.round(end)));
        this.live = this.end >= max;
        this.syncSlider();
        this.draw();
    }

    syncSlider() {
        const max = Math.max(OrlavinPingPanel.WINDOW, this.highest);
        this.slider.max = String(max);
        this.slider.value = String(this.live ? max : this.end);
        this.mode.textContent = this.live ? 'Live' : 'History';
    }

    draw() {
        if (!this.graphOn || this.graph.hidden) {
            return;
        }
        const canvas = this.canvas;
        const ratio = window.devicePixelRatio || 1;
        const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
        const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
        if (canvas.width !== width || canvas.height !== height) {
            canvas.width = width;
            canvas.height = height;
        }
        const g = canvas.getContext('2d');
        g.setTransform(ratio, 0, 0, ratio, 0, 0);
        const w = width / ratio;
        const h = height / ratio;
        g.fillStyle = '#1c1c1c';
        g.fillRect(0, 0, w, h);

        const windowSize = OrlavinPingPanel.WINDOW;
        const end = this.position();
        const first = end - windowSize + 1;
        let top = 0;
        for (const entry of this.hosts.values()) {
            for (let seq = first; seq <= end; seq++) {
                const v = entry.samples.get(seq);
                if (typeof v === 'number' && v > top) {
                    top = v;
                }
            }
        }
        const axisTop = Math.max(top, 1) * 1.15;

        const left = 48;
        const right = w - 10;
        const plotTop = 10;
        const bottom = h - 20;
        const plotW = Math.max(1, right - left);
        const plotH = Math.max(1, bottom - plotTop);

        g.font = '11px "DejaVu Sans Mono", Consolas, monospace';
        g.textBaseline = 'middle';
        g.lineWidth = 1;
        for (let i = 1; i <= 4; i++) {
            const value = (axisTop * i) / 4;
            const y = Math.round(bottom - (value / axisTop) * plotH) + 0.5;
            g.strokeStyle = '#333333';
            g.beginPath();
            g.moveTo(left, y);
            g.lineTo(right, y);
            g.stroke();
            g.fillStyle = '#8a8a8a';
            g.textAlign = 'right';
            g.fillText(value >= 10 ? value.toFixed(0) + ' ms' : value.toFixed(1) + ' ms', left - 6, y);
        }
        g.strokeStyle = '#4a4a4a';
        g.beginPath();
        g.moveTo(left, bottom + 0.5);
        g.lineTo(right, bottom + 0.5);
        g.stroke();
        g.fillStyle = '#8a8a8a';
        g.textAlign = 'left';
        g.textBaseline = 'top';
        g.fillText(String(first), left, bottom + 5);
        g.textAlign = 'right';
        g.fillText(String(end), right, bottom + 5);

        const xOf = (seq) => left + ((seq - first) * plotW) / (windowSize - 1);
        const yOf = (v) => bottom - (v / axisTop) * plotH;
        let row = 0;
        for (const entry of this.hosts.values()) {
            g.strokeStyle = entry.color;
            g.fillStyle = entry.color;
            g.lineWidth = 1.5;
            g.beginPath();
            let joined = false;
            for (let seq = first; seq <= end; seq++) {
                const v = entry.samples.get(seq);
                if (typeof v !== 'number') {
                    joined = false;
                    continue;
                }
                if (joined) {
                    g.lineTo(xOf(seq), yOf(v));
                } else {
                    g.moveTo(xOf(seq), yOf(v));
                }
                joined = true;
            }
            g.stroke();
            for (let seq = first; seq <= end; seq++) {
                const v = entry.samples.get(seq);
                if (typeof v === 'number') {
                    g.beginPath();
                    g.arc(xOf(seq), yOf(v), 1.5, 0, Math.PI * 2);
                    g.fill();
                }
            }
            // Lost replies: a red mark on the axis, and the words in the host's colour once
            // per run of losses, on the host's own row, where they do not cover earlier words.
            g.textAlign = 'left';
            g.textBaseline = 'middle';
            const labelWidth = g.measureText('No reply').width + 8;
            let inRun = false;
            let free = -Infinity;
            for (let seq = first; seq <= end; seq++) {
                if (entry.samples.get(seq) !== null) {
                    inRun = false;
                    continue;
                }
                const x = xOf(seq);
                g.fillStyle = '#ff8080';
                g.fillRect(x - 1, bottom - 8, 2, 8);
                const at = Math.min(x + 3, right - labelWidth);
                if (!inRun && at >= free) {
                    g.fillStyle = entry.color;
                    g.fillText('No reply', at, plotTop + 8 + row * 14);
                    free = at + labelWidth;
                }
                inRun = true;
            }
            row++;
        }
    }
}

window.OrlavinColoredText = OrlavinColoredText;
window.OrlavinSampleHistory = OrlavinSampleHistory;
window.OrlavinPingPanel = OrlavinPingPanel;
