'use strict';
// Benchmark of the page's refresh: the main-thread time of drawing one state answer (the
// page's own "orlavin-refresh" measure, taken with performance.now) with three full lanes
// of 44 KB, and with 8 ping hosts of 100 samples and both graphs on; then the heap over a
// soak of ping refreshes, in which every answer moves the samples 100 numbers on so that the
// 50,000-sample cap is reached. Prints figures; asserts nothing about speed.
//
//   node tests/web/bench_refresh.js [soak seconds, default 60]

const {launch, findChromium} = require('./support/browser');
const {startFakeServer} = require('./support/fake_server');
const {colored, traceState, pingGroups} = require('./support/scenes');

const LANE_BYTES = 44 * 1024;

// Lines of a trace lane, each [text, [start, end, colour] spans within the line].
function traceLine(seed, hop) {
    const n = String(hop % 30).padStart(2);
    if (hop % 30 === 0) {
        const pieces = [['> ', ''], ['tracert', '#6adadd'], [' ', ''], ['-d', '#c2a6ff'], [' ', ''], ['30', '#ffff00'], [' ', ''],
                        [`127.0.0.${seed}`, '#90c0ff'], ['\n', '']];
        const {text, spans} = colored(pieces);
        return [text, spans];
    }
    if (hop % 7 === 3) {
        const {text, spans} = colored([[`${n}  `, ''], ['*', '#ff8080'], ['  ', ''], ['*', '#ff8080'], ['\n', '']]);
        return [text, spans];
    }
    return [`${n}  127.0.0.${seed}  0.${hop}46 ms  0.${hop}92 ms  0.${hop}67 ms\n`, []];
}

// A lane log that grows a line at a time and keeps its last 40,000 bytes once it passes
// 44,000, as the program's lane logs do.
class LaneLog {
    constructor(seed) {
        this.seed = seed;
        this.lines = [];
        this.bytes = 0;
        this.hop = 0;
        while (this.bytes < LANE_BYTES - 200) {
            this.add();
        }
    }

    add() {
        const line = traceLine(this.seed, this.hop++);
        this.lines.push(line);
        this.bytes += Buffer.byteLength(line[0]);
        if (this.bytes > LANE_BYTES) {
            while (this.bytes > 40000) {
                this.bytes -= Buffer.byteLength(this.lines.shift()[0]);
            }
        }
    }

    render() {
        let text = '';
        const spans = [];
        for (const [line, lineSpans] of this.lines) {
            for (const [s, e, c] of lineSpans) {
                spans.push([text.length + s, text.length + e, c]);
            }
            text += line;
        }
        return {text, spans};
    }
}

const stats = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return {median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], n: sorted.length};
};
const ms = (v) => v.toFixed(2) + ' ms';

async function refreshes(page, count) {
    return page.evaluate((n) => new Promise((resolve) => {
        const times = [];
        let last = null;
        const check = () => {
            const entry = performance.getEntriesByName('orlavin-refresh', 'measure')[0];
            if (entry && entry !== last) {
                last = entry;
                times.push(entry.duration);
            }
            if (times.length >= n) {
                resolve(times.slice(1));
            } else {
                setTimeout(check, 10);
            }
        };
        check();
    }), count + 1);
}

async function main() {
    const soakSeconds = Number(process.argv[2] || 60);
    if (!findChromium()) {
        console.log('Skipped: chromium is not on PATH.');
        return;
    }
    const browser = await launch({viewport: {width: 1600, height: 1000}});
    const server = await startFakeServer();
    const page = await browser.newPage(server.url + '/');
    await page.waitForFunction(() => document.getElementById('connection').textContent === 'Connected');

    // Three full lanes that grow by a line at every answer, as in a running trace.
    const trace = traceState();
    Object.assign(server.state, trace.state);
    const logs = {info: new LaneLog(1), left: new LaneLog(2), right: new LaneLog(3)};
    const working = server.act.bind(server);
    const draw = () => {
        for (const lane of ['info', 'left', 'right']) {
            const {text, spans} = logs[lane].render();
            server.state.outputs[lane] = text;
            server.extras.output_colors[lane] = spans;
        }
    };
    server.act = (action, params) => {
        if (action === 'state' && server.state.operation === 'trace') {
            for (const log of Object.values(logs)) {
                log.add();
            }
            draw();
        }
        return working(action, params);
    };
    await refreshes(page, 3);
    // Enough answers that every lane passes its cap and loses its front at least once.
    const traceTimes = await refreshes(page, 120);
    const bytes = Object.values(server.state.outputs).map((t) => Buffer.byteLength(t));
    const spans = Object.values(server.extras.output_colors).map((s) => s.length);
    const parse = await page.evaluate(async () => {
        const body = await (await fetch('/api/state', {cache: 'no-store'})).text();
        const t0 = performance.now();
        for (let i = 0; i < 20; i++) {
            JSON.parse(body);
        }
        return [(performance.now() - t0) / 20, body.length];
    });

    // Eight ping hosts of 100 samples, both graphs on, every answer one sample further on.
    let last = 100;
    const ping = () => {
        server.state.ping = {left: pingGroups(7, 100, last, 17), right: pingGroups(1, 100, last, 0)};
    };
    Object.assign(server.state, {operation: 'ping', run_id: 10});
    const info = logs.info.render();
    server.state.outputs = {info: info.text, left: '', right: ''};
    server.extras.output_colors = {info: info.spans, left: [], right: []};
    ping();
    server.act = (action, params) => {
        if (action === 'state') {
            last += 1;
            ping();
        }
        return working(action, params);
    };
    await page.waitForSelector('#leftPing', {state: 'visible'});
    await page.click('#leftPing .ping-graph-toggle');
    await page.click('#rightPing .ping-graph-toggle');
    await refreshes(page, 3);
    const pingTimes = await refreshes(page, 30);

    // The soak starts with every host's history full (filled straight into the panels, which
    // through answers of 100 would take 500 of them), and each answer then brings 100 new
    // sample numbers, so old samples must go as fast as new ones come.
    server.act = (action, params) => {
        if (action === 'state') {
            last += 100;
            ping();
        }
        return working(action, params);
    };
    const cdp = await page.context().newCDPSession(page);
    const heap = async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        // The samples live in typed arrays, whose memory lies outside the JavaScript heap:
        // both count.
        const usage = await cdp.send('Runtime.getHeapUsage');
        return usage.usedSize + (usage.backingStorageSize || 0);
    };
    last = 50000;
    await page.evaluate((upTo) => {
        for (const id of ['leftPing', 'rightPing']) {
            const panel = document.getElementById(id).orlavinPingPanel;
            const groups = [...panel.hosts.keys()].map((host) => ({
                host, samples: Array.from({length: upTo}, (_, i) => [i + 1, '', (i % 50) / 5]),
            }));
            panel.update(groups, 'ping', panel.runId);
        }
    }, last);
    await refreshes(page, 10);
    const heapStart = await heap();
    const started = Date.now();
    const heapAt = [];
    while (Date.now() - started < soakSeconds * 1000) {
        await page.waitForTimeout(Math.min(10000, soakSeconds * 1000));
        heapAt.push(await heap());
    }
    const heapEnd = await heap();
    const heapMin = Math.min(heapStart, ...heapAt);
    const heapMax = Math.max(heapStart, ...heapAt);
    const held = await page.evaluate(() => {
        const panel = document.getElementById('leftPing').orlavinPingPanel;
        return [panel.hostCount, Math.max(...[...panel.hosts.values()].map((h) => h.samples.size))];
    });

    const t = stats(traceTimes);
    const p = stats(pingTimes);
    console.log(`trace refresh, 3 lanes of ${bytes.join('/')} bytes with ${spans.join('/')} spans:`);
    console.log(`  median ${ms(t.median)}, p95 ${ms(t.p95)}, max ${ms(t.max)} over ${t.n} refreshes`);
    console.log(`  JSON.parse of the ${parse[1]}-byte answer: ${ms(parse[0])}`);
    console.log('ping refresh, 8 hosts x 100 samples, both graphs on, 44 KB information lane:');
    console.log(`  median ${ms(p.median)}, p95 ${ms(p.p95)}, max ${ms(p.max)} over ${p.n} refreshes`);
    console.log(`soak of ${soakSeconds} s, sample numbers up to ${last}: ${held[0]} hosts, at most ${held[1]} samples kept per host`);
    console.log(`  heap after GC (with array buffers) ${(heapStart / 1048576).toFixed(2)} MiB at the start, ` +
                `${(heapEnd / 1048576).toFixed(2)} MiB at the end (${(((heapEnd - heapStart) / heapStart) * 100).toFixed(1)} %)`);
    console.log(`  lowest ${(heapMin / 1048576).toFixed(2)} MiB, highest ${(heapMax / 1048576).toFixed(2)} MiB ` +
                `(${(((heapMax - heapMin) / heapMin) * 100).toFixed(1)} % apart), every 10 s:`);
    console.log(`  ${heapAt.map((h) => (h / 1048576).toFixed(2)).join(', ')}`);

    await browser.close();
    await server.close();
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
