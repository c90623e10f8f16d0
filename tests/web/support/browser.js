'use strict';
// Debian's chromium, headless, driven by playwright-core, with a fresh profile per launch.
// Pages opened here record script errors and Content-Security-Policy violations, which every
// test expects to stay empty.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {chromium} = require('playwright-core');

// The chromium found on PATH, or null.
function findChromium() {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        for (const name of ['chromium', 'chromium-browser']) {
            const candidate = path.join(dir, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch (e) {
                // not here
            }
        }
    }
    return null;
}

// A browser with its own profile folder; close() removes the folder.
async function launch(options = {}) {
    const executablePath = findChromium();
    if (!executablePath) {
        throw new Error('chromium is not installed');
    }
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orlavin-chromium-'));
    const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
    const context = await chromium.launchPersistentContext(profile, {
        executablePath,
        headless: true,
        // The sandbox needs user namespaces that root does not get; a plain user keeps it.
        chromiumSandbox: !asRoot,
        args: [
            '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--no-proxy-server',
            // Nothing but the loopback is ever looked up, whatever a page might ask for.
            '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
        ],
        viewport: options.viewport || {width: 1280, height: 900},
        deviceScaleFactor: options.deviceScaleFactor || 1,
        acceptDownloads: true,
    });
    context.setDefaultTimeout(10000);
    return {
        context,
        async newPage(url) {
            const page = await context.newPage();
            page.problems = [];
            page.on('pageerror', (error) => page.problems.push('page error: ' + error.message));
            page.on('console', (message) => {
                // A failed request shows in the console too; the tests provoke 400 and 401
                // answers on purpose, so only script errors count.
                if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) {
                    page.problems.push('console: ' + message.text());
                }
            });
            await page.addInitScript(() => {
                document.addEventListener('securitypolicyviolation', (event) => {
                    console.error('CSP violation: ' + event.violatedDirective + ' ' + event.blockedURI);
                });
            });
            if (url) {
                await page.goto(url);
            }
            return page;
        },
        async close() {
            await context.close();
            fs.rmSync(profile, {recursive: true, force: true});
        },
    };
}

module.exports = {launch, findChromium};
