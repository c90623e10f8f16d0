'use strict';
// The ping panels: host tabs, the graph on its canvas, the history slider, lost replies, the
// sample cap and the reset at a new run.

const assert = require('node:assert/strict');
const {test} = require('node:test');
const {useBrowser, openPage, waitConnected, until, nextRefresh, canvasPixels} = require('./support/harness');

const browser = useBrowser();

// Sample entries as the state carries them: [sequence, "", milliseconds or null].
const samples = (from, to, value) => Array.from({length: to - from + 1}, (_, i) => [from + i, '', value(from + i)]);

function pingRun(server, groups) {
    Object.assign(server.state, {running: true, operation: 'ping', run_id: 1, status: 'Running…'});
    server.state.ping = {left: groups, right: []};
}

const host = (name, color, list, text) => ({host: name, color, samples: list, text: text || `Reply from ${name}\n`});

// How many canvas pixels of the left panel have exactly this colour.
const pixelsOf = (page, hex) =>
    canvasPixels(page, '#leftPing canvas', [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)));

test('host tabs appear with two hosts and choose the text shown', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    pingRun(server, [host('127.0.0.1', '#75baff', samples(1, 3, () => 0.1), 'Reply from 127.0.0.1: time<1ms\n')]);
    server.state.outputs.left = 'lane text\n';
    await page.waitForSelector('#leftPing', {state: 'visible'});
    assert.equal(await page.isHidden('#left'), true, 'the panel stands in for the lane text');
    assert.equal(await page.isHidden('#leftPing .ping-tabs'), true, 'one host needs no tabs');
    assert.equal(await page.textContent('#leftPing .ping-text'), 'Reply from 127.0.0.1: time<1ms\n');

    const second = host('127.0.0.2', '#90ee90', samples(1, 3, () => 0.2), 'Request timed out.\n');
    second.colors = [[0, 18, '#ff8080']];
    server.state.ping.left.push(second);
    await page.waitForSelector('#leftPing .ping-tabs', {state: 'visible'});
    const tabs = await page.$$eval('#leftPing .ping-tab', (list) => list.map((b) => [b.textContent, b.getAttribute('aria-selected')]));
    assert.deepEqual(tabs, [['127.0.0.1', 'true'], ['127.0.0.2', 'false']]);
    await page.click('#leftPing .ping-tab[data-host="127.0.0.2"]');
    assert.equal(await page.textContent('#leftPing .ping-text'), 'Request timed out.\n');
    assert.equal(await page.$eval('#leftPing .ping-text span', (s) => s.style.color), 'rgb(255, 128, 128)');
    await nextRefresh(page);
    assert.equal(await page.getAttribute('#leftPing .ping-tab[data-host="127.0.0.2"]', 'aria-selected'), 'true',
                 'the choice survives refreshes');

    // A pane with no ping host yet (no gateway) shows its lane text.
    server.state.outputs.right = 'No default gateway.\n';
    await until(page, () => document.getElementById('right').textContent === 'No default gateway.\n');
    assert.equal(await page.isHidden('#rightPing'), true);
});

test('a ping text view starts at its end and follows it until the user scrolls up', async (t) => {
    const lines = (n) => Array.from({length: n}, (_, i) => `Reply from 127.0.0.1: time=${i}ms\n`).join('');
    const {page, server} = await openPage(t, browser, (s) => {
        pingRun(s, [host('127.0.0.1', '#75baff', samples(1, 100, () => 1), lines(100))]);
    });
    await waitConnected(page);
    await page.waitForSelector('#leftPing', {state: 'visible'});
    const gap = () => page.$eval('#leftPing .ping-text', (e) => e.scrollHeight - e.scrollTop - e.clientHeight);
    await until(page, () => {
        const e = document.querySelector('#leftPing .ping-text');
        return e.scrollHeight > e.clientHeight && e.scrollHeight - e.scrollTop - e.clientHeight <= 1;
    });
    server.state.ping.left[0].text = lines(110);
    await until(page, () => document.querySelector('#leftPing .ping-text').textContent.includes('time=109ms'));
    assert.ok(await gap() <= 1);
    await page.$eval('#leftPing .ping-text', (e) => {
        e.scrollTop = 50;
    });
    await page.waitForTimeout(50);
    server.state.ping.left[0].text = lines(120);
    await until(page, () => document.querySelector('#leftPing .ping-text').textContent.includes('time=119ms'));
    assert.equal(await page.$eval('#leftPing .ping-text', (e) => e.scrollTop), 50);
    // Back at the end, the view follows again, also after a turn through the graph.
    await page.$eval('#leftPing .ping-text', (e) => {
        e.scrollTop = e.scrollHeight;
    });
    await page.waitForTimeout(50);
    await page.click('#leftPing .ping-graph-toggle');
    await page.click('#leftPing .ping-graph-toggle');
    assert.ok(await gap() <= 1);
    server.state.ping.left[0].text = lines(130);
    await until(page, () => document.querySelector('#leftPing .ping-text').textContent.includes('time=129ms'));
    assert.ok(await gap() <= 1);
});

test('the graph draws each host in its colour and changes as samples arrive', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    pingRun(server, [host('127.0.0.1', '#75baff', samples(1, 20, (i) => 1 + (i % 5))),
                     host('127.0.0.2', 'not a colour', samples(1, 20, (i) => 3 + (i % 3)))]);
    await page.waitForSelector('#leftPing', {state: 'visible'});
    await page.click('#leftPing .ping-graph-toggle');
    assert.equal(await page.isHidden('#leftPing .ping-text'), true);
    await page.waitForSelector('#leftPing canvas', {state: 'visible'});
    await nextRefresh(page);
    const blueBefore = await pixelsOf(page, '#75baff');
    assert.ok(blueBefore > 20, `blue series drawn (${blueBefore} pixels)`);
    // A host without a proper colour is drawn in the default blue too: no other series colour.
    assert.equal(await pixelsOf(page, '#90ee90'), 0);
    assert.equal(await page.$eval('#leftPing .ping-tab[data-host="127.0.0.2"] .ping-swatch', (s) => s.style.background),
                 'rgb(117, 186, 255)');

    const before = await page.evaluate(() => document.querySelector('#leftPing canvas').toDataURL());
    server.state.ping.left[0].samples = samples(1, 80, (i) => 1 + (i % 7));
    server.state.ping.left[1].color = '#90ee90';
    await until(page, (old) => document.querySelector('#leftPing canvas').toDataURL() !== old, before);
    await nextRefresh(page);
    assert.ok(await pixelsOf(page, '#75baff') > blueBefore, 'more samples, more blue');
    assert.ok(await pixelsOf(page, '#90ee90') > 20, 'the second host in its own colour');
    assert.equal(await page.inputValue('#leftPing .ping-slider'), '100');
    assert.equal(await page.textContent('#leftPing .ping-mode'), 'Live');
});

test('the slider and the wheel move back through the history, and live follows new samples', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    // The program sends only its last 100; the page keeps what it has seen before.
    pingRun(server, [host('127.0.0.1', '#75baff', samples(1, 100, () => 5))]);
    await page.waitForSelector('#leftPing', {state: 'visible'});
    await page.click('#leftPing .ping-graph-toggle');
    server.state.ping.left[0].samples = samples(151, 250, () => 5);
    await until(page, () => document.querySelector('#leftPing .ping-slider').max === '250');
    const slider = () => page.evaluate(() => {
        const s = document.querySelector('#leftPing .ping-slider');
        return [s.min, s.max, s.value, document.querySelector('#leftPing .ping-mode').textContent];
    });
    assert.deepEqual(await slider(), ['100', '250', '250', 'Live']);

    await page.hover('#leftPing canvas');
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, -100);
    assert.deepEqual(await slider(), ['100', '250', '230', 'History']);
    server.state.ping.left[0].samples = samples(161, 260, () => 5);
    await until(page, () => document.querySelector('#leftPing .ping-slider').max === '260');
    assert.deepEqual(await slider(), ['100', '260', '230', 'History'], 'moved back, the graph stays put');
    for (let i = 0; i < 20; i++) {
        await page.mouse.wheel(0, -100);
    }
    assert.deepEqual(await slider(), ['100', '260', '100', 'History'], 'the slider stops at 100');
    await page.$eval('#leftPing .ping-slider', (s) => {
        s.value = s.max;
        s.dispatchEvent(new Event('input'));
    });
    assert.deepEqual(await slider(), ['100', '260', '260', 'Live']);
    server.state.ping.left[0].samples = samples(171, 270, () => 5);
    await until(page, () => document.querySelector('#leftPing .ping-slider').value === '270');
});

test('lost replies are drawn as No reply and break the line', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        pingRun(s, [host('127.0.0.1', '#75baff', samples(1, 30, (i) => (i >= 10 && i < 15 ? null : 4)))]);
    });
    await page.addInitScript(() => {
        window.drawnTexts = [];
        const fillText = CanvasRenderingContext2D.prototype.fillText;
        CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
            window.drawnTexts.push(String(text));
            return fillText.call(this, text, ...rest);
        };
    });
    await page.reload();
    await waitConnected(page);
    await page.click('#leftPing .ping-graph-toggle');
    const texts = await until(page, () => window.drawnTexts.includes('No reply') && window.drawnTexts);
    // One label for the run of five losses, and four grid labels on the y-axis.
    const lastDraw = texts.slice(texts.lastIndexOf('100'));
    assert.equal(lastDraw.filter((s) => s === 'No reply').length, 1);
    assert.ok(await pixelsOf(page, '#ff8080') > 0, 'lost replies marked in red');
    const axis = texts.filter((s) => s.endsWith(' ms')).slice(-4);
    // The highest value is 4 ms, so the axis runs to 4.6 ms in four steps.
    assert.deepEqual(axis, ['1.1 ms', '2.3 ms', '3.4 ms', '4.6 ms']);
});

test('a new run id empties the panels', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        pingRun(s, [host('127.0.0.1', '#75baff', samples(1, 100, () => 2)), host('127.0.0.2', '#90ee90', samples(1, 100, () => 3))]);
    });
    await waitConnected(page);
    await page.waitForSelector('#leftPing .ping-tabs', {state: 'visible'});
    await page.click('#leftPing .ping-tab[data-host="127.0.0.2"]');
    Object.assign(server.state, {run_id: 2});
    server.state.ping.left = [host('127.0.0.3', '#75baff', samples(1, 5, () => 9))];
    await until(page, () => document.querySelector('#leftPing .ping-tabs').hidden);
    assert.equal(await page.textContent('#leftPing .ping-text'), 'Reply from 127.0.0.3\n');
    const tabs = await page.$$eval('#leftPing .ping-tab', (list) => list.map((b) => b.dataset.host));
    assert.deepEqual(tabs, ['127.0.0.3']);
});

test('each host keeps at most 50,000 samples, and only well-formed ones', async (t) => {
    const {page} = await openPage(t, browser);
    await waitConnected(page);
    const result = await page.evaluate(() => {
        const box = document.createElement('div');
        document.body.append(box);
        const panel = new OrlavinPingPanel(box);
        const entries = [];
        for (let seq = 1; seq <= 60000; seq++) {
            entries.push([seq, '', seq % 7 === 0 ? null : seq / 10]);
        }
        panel.update([{host: 'a', color: '#90ee90', samples: entries, text: ''}], 'ping', 7);
        const kept = panel.samplesOf('a');
        const firstUpdate = {size: kept.size, first: kept.keys().next().value, last: Math.max(...kept.keys())};
        // Later answers go on from earlier ones; a number older than all that is kept is dropped.
        panel.update([{host: 'a', samples: [[60001, '', 1], [60002, '', 2], [5, '', 3]]}], 'ping', 7);
        const after = panel.samplesOf('a');
        const bad = [[0, '', 1], [-3, '', 1], [1.5, '', 1], ['9', '', 1], [70001, '', '5'], [70002, '', Infinity],
                     [70003, '', NaN], [70004], null, 'x', [70005, '', null], [70006, '', 0]];
        panel.update([{host: 'b', samples: bad}], 'ping', 7);
        const b = panel.samplesOf('b');
        panel.update([{host: 'a', samples: [[1, '', 1]]}], 'ping', 8);
        return {
            ...firstUpdate,
            afterSize: after.size, afterMin: Math.min(...after.keys()), kept5: after.has(5),
            b: [...b.entries()], afterReset: [...panel.samplesOf('a').keys()], hosts: panel.hostCount,
        };
    });
    assert.deepEqual(result, {
        size: 50000, first: 10001, last: 60000,
        afterSize: 50000, afterMin: 10003, kept5: false,
        b: [[70005, null], [70006, 0]], afterReset: [1], hosts: 1,
    });
});
