'use strict';
// The page as it loads, its run buttons per mode and what Start and Stop send.

const assert = require('node:assert/strict');
const {test} = require('node:test');
const {useBrowser, openPage, waitConnected, until, nextRefresh, waitForCall} = require('./support/harness');

const browser = useBrowser();

const buttonTexts = (page) => page.evaluate(() => ['start', 'pingStart', 'natStart'].map((id) => {
    const b = document.getElementById(id);
    return [b.textContent, b.disabled, b.classList.contains('stop')];
}));

test('the page loads, connects and shows the desktop defaults', async (t) => {
    const {page, server} = await openPage(t, browser);
    assert.equal(await page.title(), 'Orlavin');
    assert.equal(await page.textContent('h1'), 'Orlavin');
    await waitConnected(page);
    const seen = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return {
            left: $('leftTitle').textContent, right: $('rightTitle').textContent,
            leftStatus: $('leftStatus').textContent, status: $('status').textContent,
            port: $('port').value, portDisabled: $('port').disabled,
            checks: ['public_info', 'include_local_info', 'include_nslookup', 'trace_all_ips', 'enable_tracert',
                     'enable_tracetcp'].map((id) => $(id).checked),
            logoutHidden: $('logout').hidden, placeholder: $('destinations').placeholder,
            fileAccept: $('file').accept, fileHidden: $('file').hidden,
        };
    });
    assert.deepEqual(seen, {
        left: 'ICMP Trace Route', right: 'TCP Trace Route', leftStatus: 'Ready', status: 'Ready',
        port: '443', portDisabled: false, checks: [true, true, true, false, true, true],
        logoutHidden: true, placeholder: 'example.com, 192.0.2.10', fileAccept: '.txt', fileHidden: true,
    });
    // Every state call is a no-store GET, and no two were ever in flight together.
    const states = server.callsTo('state');
    assert.ok(states.length >= 1);
    assert.ok(states.every((c) => c.method === 'GET' && c.params === null));
});

test('the state is asked for 700 ms after each answer, never twice at once', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    const release = server.hold('state');
    const held = server.callsTo('state').length + 1;
    await waitForCall(server, 'state', held);
    await page.waitForTimeout(1500);
    assert.equal(server.callsTo('state').length, held, 'no new request while one waits for its answer');
    const answered = Date.now();
    release();
    while (server.callsTo('state').length === held) {
        await page.waitForTimeout(10);
    }
    const gap = Date.now() - answered;
    assert.ok(gap >= 650, `the next request came ${gap} ms after the answer`);
});

test('the logo is the program\'s own 256 x 256 picture', async (t) => {
    const {page} = await openPage(t, browser);
    const size = await until(page, () => {
        const img = document.querySelector('img.logo');
        return img.complete && img.naturalWidth > 0 && [img.naturalWidth, img.naturalHeight];
    });
    assert.deepEqual(size, [256, 256]);
});

test('the NAT button is there only when the state says so', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        delete s.extras.nat_available;
    });
    await waitConnected(page);
    await nextRefresh(page);
    assert.equal(await page.isHidden('#natStart'), true);
    server.extras.nat_available = true;
    await page.waitForSelector('#natStart', {state: 'visible'});
    assert.equal(await page.textContent('#natStart'), 'Start NAT Test');
    server.extras.nat_available = 'yes';
    await page.waitForSelector('#natStart', {state: 'hidden'});
});

test('each mode\'s button reads Stop while it runs and the others wait', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    const cases = [
        {operation: 'trace', status: 'Running…', expect: [['Stop Trace', false, true], ['Start Ping', true, false], ['Start NAT Test', true, false]]},
        {operation: 'ping', status: 'Running…', expect: [['Start Trace', true, false], ['Stop Ping', false, true], ['Start NAT Test', true, false]]},
        {operation: 'nat', status: 'Running…', expect: [['Start Trace', true, false], ['Start Ping', true, false], ['Stop NAT Test', false, true]]},
        {operation: 'ping', status: 'Stopping…', expect: [['Start Trace', true, false], ['Stopping…', true, true], ['Start NAT Test', true, false]]},
    ];
    for (const c of cases) {
        Object.assign(server.state, {running: true, operation: c.operation, status: c.status});
        await until(page, (s) => document.getElementById('status').textContent === s.status &&
                                 document.getElementById('leftTitle').dataset.op !== 'x', c);
        await nextRefresh(page);
        assert.deepEqual(await buttonTexts(page), c.expect, c.operation + ' ' + c.status);
        assert.equal(await page.isDisabled('#import'), true);
    }
    server.finishRun('Stopped');
    await until(page, () => document.getElementById('start').textContent === 'Start Trace' &&
                            !document.getElementById('start').disabled);
    assert.deepEqual(await buttonTexts(page),
                     [['Start Trace', false, false], ['Start Ping', false, false], ['Start NAT Test', false, false]]);
    assert.equal(await page.isDisabled('#import'), false);
});

test('pane titles follow the operation', async (t) => {
    const {page, server} = await openPage(t, browser);
    for (const [operation, left, right] of [['ping', 'Ping', 'Gateway Ping'], ['nat', 'STUN Test Output', 'NAT Test Summary'],
                                            ['trace', 'ICMP Trace Route', 'TCP Trace Route']]) {
        server.state.operation = operation;
        const titles = await until(page, (want) => {
            const l = document.getElementById('leftTitle').textContent;
            const r = document.getElementById('rightTitle').textContent;
            return l === want[0] && [l, r];
        }, [left, right]);
        assert.deepEqual(titles, [left, right]);
    }
});

test('Start sends the form, Stop sends nothing, and the buttons wait for the answer', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    await page.fill('#destinations', 'localhost, 127.0.0.1');
    await page.fill('#port', '443,80');
    await page.uncheck('#public_info');
    await page.check('#trace_all_ips');
    const release = server.hold('start');
    await page.click('#pingStart');
    await until(page, () => document.getElementById('start').disabled);
    assert.deepEqual(await buttonTexts(page),
                     [['Start Trace', true, false], ['Start Ping', true, false], ['Start NAT Test', true, false]]);
    // Answered, the buttons still wait for the state that shows the run.
    const holdState = server.hold('state');
    release();
    await waitForCall(server, 'start');
    await page.waitForTimeout(900);
    assert.deepEqual(await buttonTexts(page),
                     [['Start Trace', true, false], ['Start Ping', true, false], ['Start NAT Test', true, false]]);
    holdState();
    await until(page, () => document.getElementById('pingStart').textContent === 'Stop Ping');
    const starts = server.callsTo('start');
    assert.equal(starts.length, 1);
    assert.deepEqual(starts[0].params, {
        operation: 'ping', destinations: 'localhost, 127.0.0.1', port: '443,80', public_info: false,
        include_local_info: true, include_nslookup: true, trace_all_ips: true, enable_tracert: true,
        enable_tracetcp: true,
    });
    await page.click('#pingStart');
    await until(page, () => document.getElementById('pingStart').textContent === 'Stopping…');
    assert.deepEqual(server.callsTo('stop').map((c) => c.params), [{}]);
});

test('a refused start shows the program\'s error and keeps what the user typed', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        s.state.npcap_installed = false;
        s.state.enable_tracetcp = false;
    });
    await waitConnected(page);
    await page.fill('#destinations', 'a'.repeat(100001));
    await page.click('#start');
    await until(page, () => document.getElementById('error').textContent === 'Destination list is too large.');
    await nextRefresh(page);
    assert.equal((await page.inputValue('#destinations')).length, 100001);
    assert.equal(server.state.running, false);
});

test('the form follows the state until the user edits it', async (t) => {
    const {page, server} = await openPage(t, browser);
    await waitConnected(page);
    server.state.destinations = 'example.org';
    server.state.enable_tracetcp = false;
    await until(page, () => document.getElementById('destinations').value === 'example.org');
    assert.equal(await page.isChecked('#enable_tracetcp'), false);
    assert.equal(await page.isDisabled('#port'), true, 'the port field waits for TCP traces');
    await page.fill('#destinations', 'mine.example');
    server.state.destinations = 'other.example';
    await nextRefresh(page);
    await nextRefresh(page);
    assert.equal(await page.inputValue('#destinations'), 'mine.example');
    // After a start the state is the form's source again.
    await page.click('#start');
    await until(page, () => document.getElementById('start').textContent === 'Stop Trace');
    server.finishRun();
    server.state.destinations = 'after.example';
    await until(page, () => document.getElementById('destinations').value === 'after.example');
});

test('switching TCP traces on without the capture driver asks and installs', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        s.state.npcap_installed = false;
        s.state.enable_tracetcp = false;
    });
    await waitConnected(page);
    await nextRefresh(page);
    const questions = [];
    let answer = false;
    page.on('dialog', (dialog) => {
        questions.push(dialog.message());
        if (answer) {
            dialog.accept();
        } else {
            dialog.dismiss();
        }
    });
    await page.check('#enable_tracetcp', {force: true}).catch(() => {});
    assert.equal(await page.isChecked('#enable_tracetcp'), false);
    assert.equal(server.callsTo('install_npcap').length, 0, 'a declined question installs nothing');
    answer = true;
    await page.click('#npcapIndicator');
    await waitForCall(server, 'install_npcap');
    assert.deepEqual(server.callsTo('install_npcap').map((c) => c.params), [{}]);
    assert.deepEqual(questions, Array(2).fill('TCP Trace Route requires Npcap. Download it and open setup on the Orlavin PC?'));
    assert.equal(await page.getAttribute('#npcapIndicator', 'title'), 'Download and install Npcap.');
    server.state.npcap_installed = true;
    await until(page, () => document.getElementById('npcapIndicator').disabled);
    await page.check('#enable_tracetcp');
    assert.equal(await page.isChecked('#enable_tracetcp'), true);
    assert.equal(questions.length, 2);
});
