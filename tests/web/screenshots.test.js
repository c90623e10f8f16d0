'use strict';
// Screenshots of a trace run and of a ping run with the graph on, on a desktop screen and on
// a phone, checked by their colours. The pictures stay in the build tree to be looked at.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const {test} = require('node:test');
const {useBrowser, openPage, waitConnected, until, artifact} = require('./support/harness');
const {decodePng, countColors, pixelAt} = require('./support/png');
const {traceState, pingState} = require('./support/scenes');

const browser = useBrowser();

function script(server, scene) {
    Object.assign(server.state, scene.state);
    server.extras.output_colors = scene.colors;
}

async function shoot(page, name) {
    const buffer = await page.screenshot({path: artifact(name), fullPage: true});
    return decodePng(buffer);
}

const rectOf = (page, selector) => page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return {x: r.x + window.scrollX, y: r.y + window.scrollY, width: r.width, height: r.height};
});

test('a trace run: dark page, coloured command echo, lost hops and results', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => script(s, traceState()));
    await waitConnected(page);
    await until(page, () => document.querySelectorAll('#left span').length > 10);
    const image = await shoot(page, 'trace-run.png');
    assert.equal(pixelAt(image, 2, 2), '#191919', 'the page background is the desktop\'s');

    const left = countColors(image, await rectOf(page, '#left'), ['#1c1c1c', '#6adadd', '#c2a6ff', '#ffff00', '#90c0ff', '#ff8080']);
    assert.ok(left['#1c1c1c'] > 10000, 'the output view is dark');
    for (const color of ['#6adadd', '#c2a6ff', '#ffff00', '#90c0ff', '#ff8080']) {
        assert.ok(left[color] > 5, `${color} in the left pane (${left[color]} pixels)`);
    }
    const right = countColors(image, await rectOf(page, '#right'), ['#90ee90', '#ff8080']);
    assert.ok(right['#90ee90'] > 20, 'the established connection is green');
    const info = countColors(image, await rectOf(page, '#info'), ['#90ee90', '#ffe1c8']);
    assert.ok(info['#90ee90'] > 5 && info['#ffe1c8'] > 5, 'information values and host colours');
    const stop = countColors(image, await rectOf(page, '#start'), ['#b83232']);
    assert.ok(stop['#b83232'] > 1000, 'Stop Trace is red');
    const cards = countColors(image, await rectOf(page, '.inputs .card'), ['#222222']);
    assert.ok(cards['#222222'] > 1000, 'cards in the desktop\'s card grey');
});

test('a ping run with the graph on shows each host\'s series colour', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => script(s, pingState(2, 1, 100, 340)));
    await waitConnected(page);
    await page.waitForSelector('#leftPing', {state: 'visible'});
    await page.click('#leftPing .ping-graph-toggle');
    await page.click('#rightPing .ping-graph-toggle');
    await page.waitForTimeout(100);
    const image = await shoot(page, 'ping-run.png');
    assert.equal(pixelAt(image, 2, 2), '#191919');
    const left = countColors(image, await rectOf(page, '#leftPing canvas'), ['#1c1c1c', '#75baff', '#90ee90', '#ff8080'], 2);
    assert.ok(left['#1c1c1c'] > 10000, 'the graph background is dark');
    assert.ok(left['#75baff'] > 100 && left['#90ee90'] > 100, `both series drawn (${JSON.stringify(left)})`);
    assert.ok(left['#ff8080'] > 10, 'lost replies marked');
    const right = countColors(image, await rectOf(page, '#rightPing canvas'), ['#75baff', '#90ee90'], 2);
    assert.ok(right['#75baff'] > 100 && right['#90ee90'] === 0, 'the gateway pane has its one host');
    assert.equal(await page.textContent('#leftTitle'), 'Ping');
    assert.equal(await page.textContent('#rightTitle'), 'Gateway Ping');
});

test('on a phone-width screen everything fits the width', async (t) => {
    await t.test('trace run', async (tt) => {
        const {page, server} = await openPage(tt, browser, (s) => script(s, traceState()));
        await page.setViewportSize({width: 390, height: 844});
        await waitConnected(page);
        await until(page, () => document.querySelectorAll('#left span').length > 10);
        const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
        assert.ok(widths[0] <= widths[1], `no sideways scrolling of the page (${widths})`);
        const boxes = await page.evaluate(() => ['destinations', 'import', 'start', 'pingStart', 'copy', 'download', 'settings',
                                                 'left', 'right', 'info', 'status']
            .map((id) => document.getElementById(id).getBoundingClientRect())
            .map((r) => [Math.round(r.left), Math.round(r.right)]));
        for (const [l, r] of boxes) {
            assert.ok(l >= 0 && r <= 390, `inside the screen: ${l}..${r}`);
        }
        const image = await shoot(page, 'trace-run-phone.png');
        assert.equal(pixelAt(image, 2, 2), '#191919');
        assert.ok(fs.statSync(artifact('trace-run-phone.png')).size > 0);
        server.state.running = false;
    });
    await t.test('ping run', async (tt) => {
        const {page} = await openPage(tt, browser, (s) => script(s, pingState(2, 1, 100, 340)));
        await page.setViewportSize({width: 390, height: 844});
        await waitConnected(page);
        await page.click('#leftPing .ping-graph-toggle');
        const widths = await page.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
        assert.ok(widths[0] <= widths[1], `no sideways scrolling of the page (${widths})`);
        await shoot(page, 'ping-run-phone.png');
    });
});
