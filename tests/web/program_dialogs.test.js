'use strict';
// The page's dialogs and a lost session against the real program, started by the test in a
// network namespace with only a loopback: what the program keeps is checked in its own
// settings.json and report folder, not in the page alone.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');
const {useBrowser, openPage, waitConnected, signIn, until} = require('./support/harness');
const {programUnavailable, passwordHash, freePort, canConnect, startProgram} = require('./support/program');

const skip = programUnavailable() || false;
const browser = useBrowser();

// What waits on a run of the program: generous, since a loaded machine slows its tools.
const RUN_TIMEOUT = 90000;

const open = (t, webserver) => openPage(t, browser, null, () => startProgram(webserver));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const savedSettings = (program) => JSON.parse(fs.readFileSync(path.join(program.folder, 'settings.json'), 'utf8'));

const textOf = (page, id, wanted) =>
    until(page, ([elementId, text]) => document.getElementById(elementId).textContent === text, [id, wanted]);

async function signedIn(page, username, password) {
    await signIn(page, username, password);
    await page.waitForSelector('#login', {state: 'hidden'});
}

async function openOutputTab(page) {
    await page.click('#settings');
    await page.waitForSelector('#settingsDialog', {state: 'visible'});
    await page.click('#settingsDialog .tab[data-tab="output"]');
}

// Chooses a folder through the folder dialog; the dialog closes once the program took it.
async function chooseFolder(page, folder) {
    await page.click('#changeFolder');
    await page.waitForSelector('#folderDialog', {state: 'visible'});
    await page.fill('#folderPath', folder);
    await page.click('#folderSave');
    await page.waitForSelector('#folderDialog', {state: 'hidden'});
}

test('a restarted program or server has lost the session: the page asks again and goes on without a reload', {skip}, async (t) => {
    const password = 'loopback-only 42';
    const {page, server: program} = await open(t, {require_login: true, username: 'admin', password_hash: passwordHash(password)});
    await page.waitForSelector('#login', {state: 'visible'});
    await signedIn(page, 'admin', password);
    await waitConnected(page);
    await page.evaluate(() => {
        window.sameDocument = true;
    });
    await program.restart();
    // The page's cookie names a session of the program that ended: the next refresh gets 401.
    await page.waitForSelector('#login', {state: 'visible'});
    assert.equal(await page.textContent('#connection'), 'Disconnected');
    assert.equal(await page.textContent('#loginError'), '');
    await signedIn(page, 'admin', password);
    await waitConnected(page);
    assert.equal(await page.evaluate(() => window.sameDocument), true, 'signed in again without a reload');
    assert.equal(await page.isVisible('#logout'), true);

    // A new password saved from the page restarts the server too, so the page signs in again,
    // now with the new password; settings.json keeps only its hash.
    const changed = 'changed from the page';
    await page.click('#settings');
    await page.waitForSelector('#settingsDialog', {state: 'visible'});
    await page.fill('#s_password', changed);
    await page.click('#settingsSave');
    await textOf(page, 'settingsError', 'Settings saved.');
    const stored = savedSettings(program).webserver;
    assert.match(stored.password_hash, /^[0-9a-f]{32}:[0-9a-f]{64}$/);
    assert.ok(!fs.readFileSync(path.join(program.folder, 'settings.json'), 'utf8').includes(changed), 'no plain password');
    await page.waitForSelector('#login', {state: 'visible'});
    assert.equal(await page.isVisible('#settingsDialog'), false, 'the login takes the settings dialog\'s place');
    await signIn(page, 'admin', password);
    await textOf(page, 'loginError', 'Invalid credentials.');
    // The program takes one attempt a second.
    await sleep(1100);
    await signedIn(page, 'admin', changed);
    await waitConnected(page);
    assert.equal(await page.evaluate(() => window.sameDocument), true);

    // The new session carries the page's calls: a trace started from the page runs to its end.
    await page.fill('#destinations', '127.0.0.1');
    await page.uncheck('#enable_tracetcp');
    await page.click('#start');
    await until(page, () => document.getElementById('status').textContent.startsWith('Finished'), undefined, RUN_TIMEOUT);
    assert.match(await page.textContent('#left'), /127\.0\.0\.1/);
});

test('the settings dialog saves a port change: the program moves there and keeps it in settings.json', {skip}, async (t) => {
    const {page, server: program} = await open(t);
    await waitConnected(page);
    await page.click('#settings');
    await page.waitForSelector('#settingsDialog', {state: 'visible'});
    assert.equal(await page.inputValue('#s_http_port'), String(program.port));
    assert.equal(await page.isChecked('#s_enabled'), true);

    // Refused by the program: nothing moves and nothing is written.
    const before = fs.readFileSync(path.join(program.folder, 'settings.json'), 'utf8');
    await page.fill('#s_http_port', '0');
    await page.click('#settingsSave');
    await textOf(page, 'settingsError', 'Invalid http_port.');
    assert.equal(fs.readFileSync(path.join(program.folder, 'settings.json'), 'utf8'), before);

    const moved = await freePort();
    await page.fill('#s_http_port', String(moved));
    await page.click('#settingsSave');
    await textOf(page, 'settingsError', 'Settings saved.');
    assert.equal(savedSettings(program).webserver.http_port, moved);
    // The program restarts its server on the new port; the page, served from the old one,
    // says that it lost the program.
    await textOf(page, 'connection', 'Disconnected');
    assert.equal(await page.textContent('#error'), 'Request failed');
    assert.equal(await canConnect(program.port), false, 'the old port is closed');

    // The new server starts once the old one's listeners have ended.
    const deadline = Date.now() + 30000;
    while (!(await canConnect(moved))) {
        assert.ok(Date.now() < deadline, `the program never listened on port ${moved}: ${program.log()}`);
        await sleep(50);
    }
    const next = await browser().newPage(`http://127.0.0.1:${moved}/`);
    t.after(() => next.close());
    await waitConnected(next);
    await next.click('#settings');
    await next.waitForSelector('#settingsDialog', {state: 'visible'});
    assert.equal(await next.inputValue('#s_http_port'), String(moved));
    assert.equal(await next.textContent('#settingsError'), '', 'the restart left no server error');
    assert.deepEqual(next.problems, []);
});

test('the folder dialog sets the program\'s report folder, and a report it could not save follows it', {skip}, async (t) => {
    const {page, server: program} = await open(t);
    await waitConnected(page);
    await openOutputTab(page);
    const first = path.join(program.home, 'Documents', 'Orlavin', 'reports');
    assert.equal(await page.textContent('#outputFolder'), first);
    await page.click('#changeFolder');
    await page.waitForSelector('#folderDialog', {state: 'visible'});
    assert.equal(await page.inputValue('#folderPath'), first);
    await page.fill('#folderPath', 'reports');
    await page.click('#folderSave');
    await textOf(page, 'folderError', 'Enter an absolute folder path.');
    await page.click('#folderCancel');
    await page.waitForSelector('#folderDialog', {state: 'hidden'});

    // A folder that cannot be made, even by root: its parent is a file.
    const blocker = path.join(program.home, 'blocker');
    fs.writeFileSync(blocker, 'not a folder\n');
    const blocked = path.join(blocker, 'reports');
    await chooseFolder(page, blocked);
    assert.equal(await page.textContent('#outputFolder'), blocked);
    assert.equal(savedSettings(program).output_folder, blocked);
    await page.click('#settingsClose');

    await page.fill('#destinations', '127.0.0.1');
    await page.uncheck('#enable_tracetcp');
    await page.click('#start');
    await until(page, () => document.getElementById('status').textContent.startsWith('Could not save report: '), undefined,
                RUN_TIMEOUT);

    // The program saves the waiting report into the folder chosen next.
    const reports = path.join(program.home, 'kept reports');
    await openOutputTab(page);
    await chooseFolder(page, reports);
    const saved = path.join(reports, 'unknown-source 127.0.0.1.txt');
    await until(page, (file) => document.getElementById('status').textContent.endsWith('Saved: ' + file), saved);
    assert.equal(savedSettings(program).output_folder, reports);
    assert.ok(fs.readFileSync(saved, 'utf8').includes(await page.textContent('#left')), 'the ICMP lane is in the report');
    await page.click('#settingsClose');
    await page.waitForSelector('#settingsDialog', {state: 'hidden'});
});
