'use strict';
// Benchmark of the page's memory during a ping run of the real program: the page refreshes
// every 700 ms after each answer as it always does, with both graphs on, and the heap after a
// garbage collection (typed arrays included) is read at the start, every 30 s and at the end.
// Prints figures; asserts nothing. Run by hand, as root, from a built tree:
//
//   cmake --build build --target bench_web_program      (10 minutes), or
//   ORLAVIN_PROGRAM=build/src/main/orlavin node tests/web/bench_program_heap.js [minutes, default 10]
//
// Like the browser tests against the program, it runs itself again in a network namespace
// of its own with only a loopback, so that the ping reaches nothing beyond this machine.

const path = require('node:path');
const {spawnSync} = require('node:child_process');

const HOSTS = Array.from({length: 8}, (_, i) => `127.0.0.${i + 1}`);
const MiB = 1048576;

function enterNamespace() {
    if (typeof process.getuid !== 'function' || process.getuid() !== 0) {
        console.log('Skipped: a network namespace needs root.');
        return 0;
    }
    const env = {...process.env, ORLAVIN_WEB_IN_NETNS: '1',
                 ORLAVIN_PROGRAM: path.resolve(process.env.ORLAVIN_PROGRAM || 'build/src/main/orlavin')};
    const run = spawnSync('unshare', ['--net', '--', process.execPath, __filename, ...process.argv.slice(2)],
                          {stdio: 'inherit', env});
    if (run.error) {
        console.log('Skipped: ' + run.error.message);
        return 0;
    }
    return run.status === null ? 1 : run.status;
}

async function main() {
    const {launch, findChromium} = require('./support/browser');
    const {programUnavailable, startProgram} = require('./support/program');
    const minutes = Number(process.argv[2] || 10);
    spawnSync('ip', ['link', 'set', 'lo', 'up']);
    const unavailable = programUnavailable() || (findChromium() ? '' : 'chromium is not on PATH');
    if (unavailable) {
        console.log('Skipped: ' + unavailable + '.');
        return;
    }
    const program = await startProgram();
    const browser = await launch({viewport: {width: 1600, height: 1000}});
    try {
        const page = await browser.newPage(program.url + '/');
        await page.waitForFunction(() => document.getElementById('connection').textContent === 'Connected');
        await page.fill('#destinations', HOSTS.join(', '));
        await page.click('#pingStart');
        await page.waitForFunction(() => document.getElementById('pingStart').textContent === 'Stop Ping');
        await page.waitForFunction((n) => document.querySelectorAll('#leftPing .ping-tab').length === n,
                                   HOSTS.length, {timeout: 60000});
        await page.click('#leftPing .ping-graph-toggle');
        // Without a default gateway in the namespace the right pane shows its text instead.
        if (await page.isVisible('#rightPing .ping-graph-toggle')) {
            await page.click('#rightPing .ping-graph-toggle');
        }
        const cdp = await page.context().newCDPSession(page);
        const heap = async () => {
            await cdp.send('HeapProfiler.collectGarbage');
            const usage = await cdp.send('Runtime.getHeapUsage');
            return usage.usedSize + (usage.backingStorageSize || 0);
        };
        // Counts the page's refreshes (its own "orlavin-refresh" measure, one per answer drawn).
        await page.evaluate(() => {
            window.benchRefreshes = 0;
            let last = null;
            setInterval(() => {
                const entry = performance.getEntriesByName('orlavin-refresh', 'measure')[0];
                if (entry && entry !== last) {
                    last = entry;
                    window.benchRefreshes++;
                }
            }, 50);
        });
        const held = () => page.evaluate(() => {
            const panel = document.getElementById('leftPing').orlavinPingPanel;
            return {hosts: panel.hostCount, samples: Math.max(...[...panel.hosts.values()].map((h) => h.samples.size)),
                    highest: panel.highest};
        });
        // The size of a state answer: the program's ping logs grow until their 44,000-byte cap
        // (about 18 minutes of replies), and the page holds the latest answer, so part of the
        // heap follows the answer until then.
        const answerBytes = () => page.evaluate(async () => (await (await fetch('/api/state', {cache: 'no-store'})).text()).length);
        await page.waitForTimeout(10000);
        const start = await heap();
        const atStart = await held();
        const answerStart = await answerBytes();
        const readings = [];
        const answers = [];
        const began = Date.now();
        while (Date.now() - began < minutes * 60000) {
            await page.waitForTimeout(Math.min(30000, minutes * 60000));
            readings.push(await heap());
            answers.push(await answerBytes());
        }
        const end = await heap();
        const atEnd = await held();
        const answerEnd = await answerBytes();
        const refreshes = await page.evaluate(() => window.benchRefreshes);
        const running = await page.textContent('#pingStart');
        const low = Math.min(start, ...readings);
        const high = Math.max(start, ...readings);
        const mib = (v) => (v / MiB).toFixed(2) + ' MiB';
        console.log(`real program, ping of ${HOSTS.length} loopback addresses, ${minutes} min, ${refreshes} refreshes drawn`);
        console.log(`  left panel: ${atStart.hosts} hosts, at most ${atStart.samples} samples per host at the start, ` +
                    `${atEnd.samples} at the end (cap ${50000}), highest sample number ${atEnd.highest}`);
        console.log(`  heap after GC (with array buffers) ${mib(start)} at the start, ${mib(end)} at the end ` +
                    `(${(((end - start) / start) * 100).toFixed(1)} %)`);
        console.log(`  lowest ${mib(low)}, highest ${mib(high)} (${(((high - low) / low) * 100).toFixed(1)} % apart), every 30 s:`);
        console.log(`  ${readings.map((v) => (v / MiB).toFixed(2)).join(', ')}`);
        console.log(`  state answer ${(answerStart / 1024).toFixed(1)} KiB at the start, ${(answerEnd / 1024).toFixed(1)} KiB at the end; every 30 s:`);
        console.log(`  ${answers.map((v) => (v / 1024).toFixed(1)).join(', ')}`);
        console.log(`  the run button reads "${running}" at the end`);
        await page.click('#pingStart');
    } catch (error) {
        console.error(`the program's output:\n${program.log()}`);
        if (program.child.exitCode !== null || program.child.signalCode !== null) {
            console.error(`the program ended: exit code ${program.child.exitCode}, signal ${program.child.signalCode}`);
        }
        throw error;
    } finally {
        await browser.close();
        await program.close();
    }
}

if (process.env.ORLAVIN_WEB_IN_NETNS === '1') {
    main().catch((error) => {
        console.error(error);
        process.exit(1);
    });
} else {
    process.exitCode = enterNamespace();
}
