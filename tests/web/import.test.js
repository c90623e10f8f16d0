'use strict';
// Importing a saved report from the page: the file goes up as Base64, the answer fills the
// form, and a file over 16 MiB never leaves the page.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');
const {useBrowser, openPage, waitConnected, until, nextRefresh, waitForCall} = require('./support/harness');

const browser = useBrowser();
const REPORT = path.resolve(__dirname, '..', 'fixtures', 'reports', 'trace_all_ips.txt');

const form = (page) => page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
        destinations: $('destinations').value, port: $('port').value,
        options: ['include_nslookup', 'trace_all_ips', 'enable_tracert', 'enable_tracetcp'].map((id) => $(id).checked),
    };
});

test('an imported report fills the form from the answer', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        s.importer = () => ({destinations: 'loop.orlavin.test', port: '443,80', include_nslookup: true, trace_all_ips: true,
                             enable_tracert: true, enable_tracetcp: false});
    });
    await waitConnected(page);
    // Typed text is replaced: the report is what the user asked for.
    await page.fill('#destinations', 'typed.example');
    await page.setInputFiles('#file', REPORT);
    await waitForCall(server, 'import');
    await until(page, () => document.getElementById('destinations').value === 'loop.orlavin.test');
    assert.deepEqual(await form(page), {destinations: 'loop.orlavin.test', port: '443,80', options: [true, true, true, false]});
    assert.equal(server.imported[0], fs.readFileSync(REPORT, 'utf8'), 'the file arrives unchanged, em dashes included');
    assert.match(server.callsTo('import')[0].params.content, /^[A-Za-z0-9+/]+=*$/);
    // The form follows the state again after an import.
    server.state.destinations = 'changed.example';
    await until(page, () => document.getElementById('destinations').value === 'changed.example');
});

test('a refused import shows why and leaves the form alone', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    await page.fill('#destinations', 'typed.example');
    await page.setInputFiles('#file', {name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('just notes\n')});
    await until(page, () => document.getElementById('error').textContent === 'No destinations found in the report.');
    await nextRefresh(page);
    assert.equal(await page.inputValue('#destinations'), 'typed.example');
    // The same file again is a new choice.
    await page.setInputFiles('#file', {name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('just notes\n')});
    await waitForCall(server, 'import', 2);
});

test('a report over 16 MiB is refused before any call', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    const cases = [
        [17 * 1000 * 1000, 'Report exceeds 16 MB.', 0],
        [16 * 1024 * 1024 + 1, 'Report exceeds 16 MB.', 0],
    ];
    for (const [size, message, calls] of cases) {
        await page.evaluate(() => {
            document.getElementById('error').textContent = '';
        });
        await page.setInputFiles('#file', {name: 'big.txt', mimeType: 'text/plain', buffer: Buffer.alloc(size, 'a')});
        await until(page, (m) => document.getElementById('error').textContent === m, message);
        assert.equal(server.callsTo('import').length, calls, `${size} bytes`);
    }
    // Exactly 16 MiB may go: the program decides about it.
    await page.setInputFiles('#file', {name: 'edge.txt', mimeType: 'text/plain', buffer: Buffer.alloc(16 * 1024 * 1024, 'a')});
    await until(page, () => document.getElementById('error').textContent === 'Invalid request size.');
    assert.equal(server.callsTo('import').length, 0, 'the body is over the server\'s 12 MiB, refused before decoding');
});
