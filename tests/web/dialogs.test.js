'use strict';
// Login and logout, a lost session, the folder and settings dialogs, copying and downloading.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const {test} = require('node:test');
const {useBrowser, openPage, waitConnected, signIn, until, waitForCall} = require('./support/harness');

const browser = useBrowser();

test('with login required the page asks, signs in, and signs out again', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        s.requireLogin();
        s.state.outputs.info = 'secret info\n';
    });
    await page.waitForSelector('#login', {state: 'visible'});
    assert.equal(await page.textContent('#login h2'), 'Sign in to Orlavin');
    assert.equal(await page.textContent('#connection'), 'Disconnected');
    assert.equal(await page.textContent('#error'), '', 'the login dialog speaks for itself');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#login'), true, 'Escape does not dismiss the login');

    await signIn(page, 'admin', 'wrong password');
    await until(page, () => document.getElementById('loginError').textContent === 'Invalid credentials.');
    assert.equal(await page.isVisible('#login'), true);
    await signIn(page, 'admin', server.password);
    await page.waitForSelector('#login', {state: 'hidden'});
    await until(page, () => document.getElementById('info').textContent === 'secret info\n');
    assert.equal(await page.textContent('#connection'), 'Connected');
    assert.equal(await page.isVisible('#logout'), true);
    assert.equal(await page.inputValue('#loginPassword'), '', 'the password is not kept in the page');

    await page.click('#logout');
    await page.waitForSelector('#login', {state: 'visible'});
    assert.equal(await page.textContent('#info'), '', 'signed out, the outputs are cleared');
    assert.equal(server.sessions.size, 0);
    assert.deepEqual(server.callsTo('logout').map((c) => c.params), [{}]);
});

test('a server restart means 401, the login dialog, and the page goes on without a reload', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        s.requireLogin();
    });
    await page.waitForSelector('#login', {state: 'visible'});
    await signIn(page, 'admin', server.password);
    await waitConnected(page);
    await page.evaluate(() => {
        window.sameDocument = true;
    });
    server.state.outputs.left = 'before restart\n';
    await until(page, () => document.getElementById('left').textContent === 'before restart\n');

    server.restart();
    await page.waitForSelector('#login', {state: 'visible'});
    assert.equal(await page.textContent('#left'), '', '401 clears the outputs');
    await signIn(page, 'admin', server.password);
    await page.waitForSelector('#login', {state: 'hidden'});
    server.state.outputs.left = 'after restart\n';
    await until(page, () => document.getElementById('left').textContent === 'after restart\n');
    assert.equal(await page.evaluate(() => window.sameDocument), true);
});

test('a lost connection reads Disconnected with the reason and recovers by itself', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    const working = server.act.bind(server);
    server.act = (action, params) => (action === 'state' ? 'Desktop is busy.' : working(action, params));
    await until(page, () => document.getElementById('connection').textContent === 'Disconnected');
    assert.equal(await page.textContent('#error'), 'Desktop is busy.');
    server.act = working;
    await waitConnected(page);
    await until(page, () => document.getElementById('error').textContent === '');
});

test('the folder dialog sends the path and shows the program\'s refusal', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    await page.click('#settings');
    await page.click('#settingsDialog .tab[data-tab="output"]');
    assert.equal(await page.textContent('#outputFolder'), '/home/tester/Documents/Orlavin/reports');
    await page.click('#changeFolder');
    await page.waitForSelector('#folderDialog', {state: 'visible'});
    assert.equal(await page.textContent('#folderDialog h2'), 'Output Folder');
    assert.equal(await page.textContent('#folderDialog .hint'), 'This path is on the computer running Orlavin.');
    assert.equal(await page.inputValue('#folderPath'), '/home/tester/Documents/Orlavin/reports');

    await page.fill('#folderPath', 'relative/reports');
    await page.click('#folderSave');
    await until(page, () => document.getElementById('folderError').textContent === 'Enter an absolute folder path.');
    await page.fill('#folderPath', '/srv/reports');
    await page.click('#folderSave');
    await page.waitForSelector('#folderDialog', {state: 'hidden'});
    assert.equal(await page.textContent('#outputFolder'), '/srv/reports');
    assert.deepEqual(server.callsTo('folder').map((c) => c.params), [{path: 'relative/reports'}, {path: '/srv/reports'}]);
    assert.equal(server.state.output_folder, '/srv/reports');
});

test('the settings dialog shows the state and saves a port change', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        s.state.server_error = 'Restarting browser server…';
        s.state.startup.tray = true;
        s.state.update_status = 'Latest version installed.';
        s.state.remote = {connected: true, remote_accounts: ['ana', 'ben'], account_status: 'Connected to remote account : ana, ben',
                          status: 'Connected'};
    });
    await waitConnected(page);
    await page.click('#settings');
    await page.waitForSelector('#settingsDialog', {state: 'visible'});
    const shown = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
            tabs: [...document.querySelectorAll('#settingsDialog .tab')].map((b) => b.textContent),
            enabled: $('s_enabled').checked, https: $('s_https').checked, force: [$('s_force_https').checked, $('s_force_https').disabled],
            ports: [$('s_http_port').value, $('s_https_port').value], user: $('s_username').value, password: $('s_password').value,
            tray: $('s_tray').checked, error: $('settingsError').textContent, updates: $('checkUpdates').checked,
        };
    });
    assert.deepEqual(shown, {
        tabs: ['Web', 'Startup', 'Output', 'Updates', 'Remote'], enabled: true, https: false, force: [false, true],
        ports: ['7466', '7467'], user: 'admin', password: '', tray: true, error: 'Restarting browser server…', updates: true,
    });
    await page.click('#settingsDialog .tab[data-tab="updates"]');
    assert.equal(await page.textContent('#updateStatus'), 'Latest version installed.');
    await page.click('#settingsDialog .tab[data-tab="remote"]');
    assert.equal(await page.textContent('#remoteAccounts'), 'Connected to remote account : ana, ben');
    await page.click('#settingsDialog .tab[data-tab="web"]');

    // HTTPS on lets Force HTTPS be chosen; HTTPS off again clears it.
    await page.check('#s_https');
    await page.check('#s_force_https');
    await page.uncheck('#s_https');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('s_force_https').checked,
                                                document.getElementById('s_force_https').disabled]), [false, true]);

    await page.fill('#s_http_port', 'seventy');
    await page.click('#settingsSave');
    await until(page, () => document.getElementById('settingsError').textContent === 'Invalid http_port.');
    await page.fill('#s_http_port', '8080');
    await page.fill('#s_password', 'a new password');
    await page.click('#settingsSave');
    await until(page, () => document.getElementById('settingsError').textContent === 'Settings saved.');
    assert.equal(await page.inputValue('#s_password'), '', 'the password field empties after a save');
    const saved = server.callsTo('settings').at(-1).params;
    assert.deepEqual(saved, {
        webserver: {enabled: true, https: false, force_https: false, http_port: '8080', https_port: '7467', username: 'admin',
                    require_login: false, cert_file: '', key_file: '', password: 'a new password'},
        startup: {windows_startup: false, tray: true, start_hidden: false},
    });
    assert.equal(server.state.webserver.http_port, 8080);

    await page.click('#settingsDialog .tab[data-tab="updates"]');
    await page.uncheck('#checkUpdates');
    await waitForCall(server, 'update_settings');
    assert.deepEqual(server.callsTo('update_settings').map((c) => c.params), [{enabled: false}]);
    await page.click('#checkNow');
    await waitForCall(server, 'check_updates');
    assert.deepEqual(server.callsTo('check_updates').map((c) => c.params), [{}]);
    await page.click('#settingsClose');
    await page.waitForSelector('#settingsDialog', {state: 'hidden'});
});

test('Copy Output and the remote key go to the clipboard', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        s.report = 'Orlavin report\nhop 1 127.0.0.1\n';
    });
    await browser().context.grantPermissions(['clipboard-read', 'clipboard-write'], {origin: server.url});
    await waitConnected(page);
    await page.click('#copy');
    await until(page, () => document.getElementById('error').textContent === 'Run a test first.');
    server.state.run_id = 1;
    await page.click('#copy');
    await until(page, () => document.getElementById('error').textContent === 'Output copied.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Orlavin report\nhop 1 127.0.0.1\n');

    await page.click('#remoteIndicator');
    await until(page, () => document.getElementById('error').textContent === 'Generate a device key in desktop Settings.');
    server.shareKey = 'share-key-0123';
    server.state.remote = {connected: true, remote_accounts: ['ana'], account_status: 'Connected to remote account : ana',
                           status: 'Connected'};
    await until(page, () => document.getElementById('remoteIndicator').textContent === '☁ 1');
    assert.equal(await page.getAttribute('#remoteIndicator', 'title'), 'Connected\nana\nClick to copy the device key.');
    await page.click('#remoteIndicator');
    await until(page, () => document.getElementById('error').textContent === 'Remote-access key copied.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'share-key-0123');
});

test('Download Output gives the report under its file name, and a refusal is no file', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        s.state.filename = '127.0.0.1 trace (2).txt';
        s.report = 'Orlavin report ✓\n';
    });
    await waitConnected(page);
    let downloads = 0;
    page.on('download', () => downloads++);
    await page.click('#download');
    await until(page, () => document.getElementById('error').textContent === 'Run a test first.');
    assert.equal(downloads, 0);
    server.state.run_id = 3;
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    assert.equal(download.suggestedFilename(), '127.0.0.1 trace (2).txt');
    assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'Orlavin report ✓\n');
    assert.equal(server.callsTo('report').length, 2);
    assert.equal(await page.textContent('#error'), '');
});
