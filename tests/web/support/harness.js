'use strict';
// What the browser tests share: one browser per test file, and per test a fresh fake server
// with the page loaded from it. The page helpers below only use what a user sees (element
// ids and texts), so they serve the tests against the real program too.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {before, after} = require('node:test');
const {launch} = require('./browser');
const {startFakeServer} = require('./fake_server');

// Where screenshots go: the build tree when CTest runs the tests, else a temporary folder.
const ARTIFACTS = process.env.ORLAVIN_WEB_ARTIFACTS ||
                  path.join(require('node:os').tmpdir(), 'orlavin-web-artifacts');

// Starts one browser for the file's tests; the returned function gives it.
function useBrowser(options) {
    let browser = null;
    before(async () => {
        browser = await launch(options);
    });
    after(async () => {
        if (browser) {
            await browser.close();
        }
    });
    return () => browser;
}

// A server set up by `prepare` (before the page loads), and the page on it. Both end with
// the test, which fails if the page had a script error or a policy violation. The server is
// the fake one unless `start` gives another: anything with a `url` and a `close()`, such as
// the real program started for the test.
async function openPage(t, getBrowser, prepare, start = startFakeServer) {
    const server = await start();
    if (prepare) {
        await prepare(server);
    }
    const browser = getBrowser();
    await browser.context.clearCookies();
    const page = await browser.newPage();
    t.after(async () => {
        const problems = page.problems;
        await page.close();
        await server.close();
        assert.deepEqual(problems, [], 'the page reported problems');
    });
    await page.goto(server.url + '/');
    return {server, page};
}

async function waitConnected(page) {
    await page.waitForFunction(() => document.getElementById('connection').textContent === 'Connected');
}

// Fills in and sends the login dialog; what follows is the caller's to wait for.
async function signIn(page, username, password) {
    await page.fill('#loginUsername', username);
    await page.fill('#loginPassword', password);
    await page.click('#loginSubmit');
}

// Waits until `fn` (run in the page) gives a truthy value; returns that value. `timeout` (ms)
// replaces the default for what waits on the program's own work, such as a run's end.
async function until(page, fn, arg, timeout) {
    const handle = await page.waitForFunction(fn, arg, timeout === undefined ? {} : {timeout});
    return handle.jsonValue();
}

// Waits for the next refresh that has drawn a state answer.
async function nextRefresh(page) {
    await page.evaluate(() => new Promise((resolve) => {
        const before = performance.getEntriesByName('orlavin-refresh', 'measure')[0];
        const check = () => {
            const now = performance.getEntriesByName('orlavin-refresh', 'measure')[0];
            if (now && now !== before) {
                resolve();
            } else {
                setTimeout(check, 20);
            }
        };
        check();
    }));
}

// Waits until the server has seen `count` calls of `action`.
async function waitForCall(server, action, count = 1) {
    const deadline = Date.now() + 10000;
    while (server.callsTo(action).length < count) {
        if (Date.now() > deadline) {
            throw new Error(`no call of ${action} arrived`);
        }
        await new Promise((resolve) => setTimeout(resolve, 10));
    }
}

// How many pixels of the canvas at `selector` have exactly the colour [r, g, b].
function canvasPixels(page, selector, rgb) {
    return page.evaluate(([canvasSelector, [r, g, b]]) => {
        const canvas = document.querySelector(canvasSelector);
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let n = 0;
        for (let i = 0; i < data.length; i += 4) {
            if (data[i] === r && data[i + 1] === g && data[i + 2] === b) {
                n++;
            }
        }
        return n;
    }, [selector, rgb]);
}

function artifact(name) {
    fs.mkdirSync(ARTIFACTS, {recursive: true});
    return path.join(ARTIFACTS, name);
}

module.exports = {useBrowser, openPage, waitConnected, signIn, until, nextRefresh, waitForCall, canvasPixels, artifact};
