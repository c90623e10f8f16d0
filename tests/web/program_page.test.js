'use strict';
// The page against the real program: started by the test with the web server on, in a network
// namespace with only a loopback, and driven from the browser as a user would.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');
const {useBrowser, openPage, waitConnected, signIn, until, nextRefresh, canvasPixels} = require('./support/harness');
const {programUnavailable, passwordHash, startProgram, loadRules, dropTable} = require('./support/program');

const skip = programUnavailable() || false;
const browser = useBrowser();
// The nftables table a test loads to leave probes unanswered; its own namespace's only one.
const QUIET = 'orlavin_quiet';
const REPORT = path.resolve(__dirname, '..', 'fixtures', 'reports', 'trace_all_ips.txt');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const open = (t, webserver) => openPage(t, browser, null, () => startProgram(webserver));

// Waits for a button's text; a run that ends on its own brings back the start text.
const buttonReads = (page, id, text) =>
    until(page, ([elementId, wanted]) => document.getElementById(elementId).textContent === wanted, [id, text]);

// The colours of the spans in an output area, each once.
const colours = (page, id) => page.$$eval(`#${id} span`, (spans) => [...new Set(spans.map((s) => s.style.color))]);

test('the page loads from the program and connects', {skip}, async (t) => {
    const {page} = await open(t);
    await waitConnected(page);
    assert.equal(await page.title(), 'Orlavin');
    assert.equal(await page.isHidden('#logout'), true, 'no login, no sign-out');
    assert.equal(await page.isVisible('#login'), false);
    assert.equal(await page.textContent('#start'), 'Start Trace');
    // The program offers its NAT test, so the page shows the button.
    await page.waitForSelector('#natStart', {state: 'visible'});
});

test('a trace of 127.0.0.1 started and stopped from the page shows coloured output', {skip}, async (t) => {
    const {page} = await open(t);
    await waitConnected(page);
    // While the probes to 127.0.0.1 go unanswered the run lasts (its TCP trace alone about a
    // minute and a half), so the page's stop is what ends it. They are lost on the way in: a
    // drop on the way out would fail the tools' sends at once.
    loadRules(`table inet ${QUIET} {
        chain in {
            type filter hook input priority 0;
            ip daddr 127.0.0.1 icmp type echo-request drop
            ip daddr 127.0.0.1 tcp dport 443 drop
        }
    }`);
    t.after(() => dropTable(QUIET));
    await page.fill('#destinations', '127.0.0.1');
    await page.click('#start');
    await buttonReads(page, 'start', 'Stop Trace');
    assert.equal(await page.isDisabled('#pingStart'), true, 'one run at a time');
    await until(page, () => document.getElementById('left').textContent.includes('127.0.0.1'));
    await page.click('#start');
    await buttonReads(page, 'start', 'Start Trace');
    assert.equal(await page.isDisabled('#pingStart'), false);
    // Answered, the next run goes to its end; its output is coloured by the program.
    dropTable(QUIET);
    assert.match(await page.textContent('#status'), /^Stopped/);
    await page.click('#start');
    await until(page, () => document.getElementById('status').textContent.startsWith('Finished'));
    await buttonReads(page, 'start', 'Start Trace');
    assert.match(await page.textContent('#left'), /^ 1 {2}127\.0\.0\.1 /m);
    await until(page, () => document.querySelector('#left span, #right span, #info span') !== null);
    const seen = [];
    for (const id of ['info', 'left', 'right']) {
        seen.push(...await colours(page, id));
    }
    assert.ok(seen.length > 0 && seen.every((c) => /^rgb\(\d+, \d+, \d+\)$/.test(c)), JSON.stringify(seen));
    assert.equal(await page.textContent('#leftTitle'), 'ICMP Trace Route');
    assert.equal(await page.textContent('#rightTitle'), 'TCP Trace Route');
});

// How many canvas pixels of the left panel have exactly this colour ("rgb(r, g, b)").
const pixelsOf = (page, rgb) => canvasPixels(page, '#leftPing canvas', rgb.match(/\d+/g).map(Number));

test('a ping of two loopback addresses gives host tabs and a graph that grows', {skip}, async (t) => {
    const {page} = await open(t);
    await waitConnected(page);
    await page.fill('#destinations', '127.0.0.1, 127.0.0.2');
    await page.click('#pingStart');
    await buttonReads(page, 'pingStart', 'Stop Ping');
    await page.waitForSelector('#leftPing .ping-tabs', {state: 'visible'});
    const hosts = await page.$$eval('#leftPing .ping-tab', (list) => list.map((b) => b.dataset.host));
    assert.deepEqual(hosts, ['127.0.0.1', '127.0.0.2']);
    // Each tab shows its own host's replies.
    for (const name of hosts) {
        await page.click(`#leftPing .ping-tab[data-host="${name}"]`);
        await until(page, (wanted) => document.querySelector('#leftPing .ping-text').textContent.includes('Reply from ' + wanted),
                    name);
    }
    await page.click('#leftPing .ping-graph-toggle');
    await page.waitForSelector('#leftPing canvas', {state: 'visible'});
    const swatch = await page.$eval('#leftPing .ping-tab[data-host="127.0.0.2"] .ping-swatch', (s) => s.style.background);
    const before = await page.evaluate(() => document.querySelector('#leftPing canvas').toDataURL());
    const drawnBefore = await pixelsOf(page, swatch);
    await until(page, (old) => document.querySelector('#leftPing canvas').toDataURL() !== old, before);
    // More replies, more of the second host's line.
    const deadline = Date.now() + 15000;
    while (await pixelsOf(page, swatch) <= drawnBefore) {
        assert.ok(Date.now() < deadline, `the ${swatch} line never grew past ${drawnBefore} pixels`);
        await sleep(200);
    }
    await page.click('#pingStart');
    await buttonReads(page, 'pingStart', 'Start Ping');
});

test('Download Output gives the report under the program\'s file name', {skip}, async (t) => {
    const {page} = await open(t);
    await waitConnected(page);
    await page.fill('#destinations', '127.0.0.1');
    await page.uncheck('#enable_tracetcp');
    await page.click('#start');
    await until(page, () => document.getElementById('left').textContent.includes('127.0.0.1'));
    await buttonReads(page, 'start', 'Start Trace');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    // No public address offline: the report is named after an unknown source and the target.
    assert.equal(download.suggestedFilename(), 'unknown-source 127.0.0.1.txt');
    const saved = fs.readFileSync(await download.path(), 'utf8');
    assert.ok(saved.includes(await page.textContent('#left')), 'the ICMP lane is in the report');
});

test('importing a saved report fills the form from the program\'s reading of it', {skip}, async (t) => {
    const {page} = await open(t);
    await waitConnected(page);
    // Every import the browser sends: the program, its only server, sees no other.
    const imports = [];
    page.on('request', (request) => {
        if (new URL(request.url()).pathname === '/api/import') {
            imports.push(request.method());
        }
    });
    await page.fill('#destinations', 'typed.example');
    // Over 16 MiB the page refuses the file itself; sent, the program would have answered with
    // its own refusal of the size instead.
    await page.setInputFiles('#file', {name: 'big.txt', mimeType: 'text/plain', buffer: Buffer.alloc(17 * 1000 * 1000, 'a')});
    await until(page, () => document.getElementById('error').textContent !== '');
    assert.equal(await page.textContent('#error'), 'Report exceeds 16 MB.');
    await nextRefresh(page);
    assert.deepEqual(imports, [], 'no import call for the big file');
    assert.equal(await page.inputValue('#destinations'), 'typed.example');

    await page.setInputFiles('#file', REPORT);
    await until(page, () => document.getElementById('destinations').value !== 'typed.example');
    // The traced addresses give back their name; ::1 had no TCP traces, so no ports of its own.
    assert.equal(await page.inputValue('#destinations'), 'loop.orlavin.test:9, loop.orlavin.test:10, ::1');
    assert.equal(await page.inputValue('#port'), '9,10');
    for (const [id, checked] of [['include_nslookup', true], ['trace_all_ips', true], ['enable_tracert', true],
                                 ['enable_tracetcp', true]]) {
        assert.equal(await page.isChecked('#' + id), checked, id);
    }
    assert.equal(await page.textContent('#error'), '');
    // Bad input is refused with a message and the form stays as it was.
    await page.fill('#destinations', 'kept.example');
    await page.setInputFiles('#file', {name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('just notes\n')});
    await until(page, () => document.getElementById('error').textContent !== '');
    assert.equal(await page.textContent('#error'), 'No destinations were found in this report.');
    assert.equal(await page.inputValue('#destinations'), 'kept.example');
    assert.deepEqual(imports, ['POST', 'POST']);
});

test('with login required the program asks for the password, signs in and signs out', {skip}, async (t) => {
    const password = 'loopback-only 42';
    const {page} = await open(t, {require_login: true, username: 'admin', password_hash: passwordHash(password)});
    await page.waitForSelector('#login', {state: 'visible'});
    const cases = [
        ['admin', 'not the password', 'Invalid credentials.'],
        ['root', password, 'Invalid credentials.'],
    ];
    for (const [username, secret, message] of cases) {
        await page.evaluate(() => {
            document.getElementById('loginError').textContent = '';
        });
        await signIn(page, username, secret);
        await until(page, () => document.getElementById('loginError').textContent !== '');
        assert.equal(await page.textContent('#loginError'), message, `${username} / ${secret}`);
        assert.equal(await page.isVisible('#login'), true);
        // The program takes one attempt a second.
        await sleep(1100);
    }
    await signIn(page, 'admin', password);
    await page.waitForSelector('#login', {state: 'hidden'});
    await waitConnected(page);
    assert.equal(await page.isVisible('#logout'), true);
    // Signed out, the session is gone on the program's side too: a fresh page must sign in.
    await page.click('#logout');
    await page.waitForSelector('#login', {state: 'visible'});
    await page.reload();
    await page.waitForSelector('#login', {state: 'visible'});
    await sleep(1100);
    await signIn(page, 'admin', password);
    await page.waitForSelector('#login', {state: 'hidden'});
    await waitConnected(page);
});
