'use strict';
// The real program as a server for the browser tests: built binary, its own Xvfb, a fresh
// settings folder whose settings.json turns the web server on, and `--offline`. The test runner
// has put this process in a network namespace with only a loopback (run_browser_test.sh), so
// the program, the browser and everything the program tries to reach stay on this machine.

const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const {spawn, spawnSync} = require('node:child_process');

// Why the real program cannot be started here, or an empty string when it can.
function programUnavailable() {
    if (process.env.ORLAVIN_WEB_IN_NETNS !== '1') {
        return 'not inside a network namespace of its own (run through run_browser_test.sh)';
    }
    const binary = process.env.ORLAVIN_PROGRAM || '';
    if (!binary || !fs.existsSync(binary)) {
        return 'the program is not built';
    }
    return '';
}

// The stored form of an admin password, as the program writes it: a 16-byte salt in hex, ":",
// PBKDF2-HMAC-SHA256 over the salt's bytes with 600,000 rounds, 32 bytes in hex.
function passwordHash(password) {
    const salt = crypto.randomBytes(16).toString('hex');
    const key = crypto.pbkdf2Sync(password, Buffer.from(salt, 'hex'), 600000, 32, 'sha256');
    return salt + ':' + key.toString('hex');
}

// A port nothing listens on right now.
function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const {port} = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function canConnect(port) {
    return new Promise((resolve) => {
        const socket = net.connect({host: '127.0.0.1', port});
        socket.once('connect', () => {
            socket.destroy();
            resolve(true);
        });
        socket.once('error', () => resolve(false));
    });
}

// Resolves when the child has exited, or after `ms` with false.
function exited(child, ms) {
    if (child.exitCode !== null || child.signalCode !== null) {
        return Promise.resolve(true);
    }
    return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), ms);
        child.once('exit', () => {
            clearTimeout(timer);
            resolve(true);
        });
    });
}

async function stop(child) {
    if (!child || child.exitCode !== null || child.signalCode !== null) {
        return;
    }
    child.kill('SIGTERM');
    if (!(await exited(child, 15000))) {
        child.kill('SIGKILL');
        await exited(child, 5000);
    }
}

// An X server of this test's own; Xvfb picks a free display and writes its number to fd 3.
function startXvfb() {
    return new Promise((resolve, reject) => {
        const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                           {stdio: ['ignore', 'ignore', 'ignore', 'pipe']});
        let text = '';
        const timer = setTimeout(() => {
            xvfb.kill('SIGKILL');
            reject(new Error('Xvfb did not start'));
        }, 20000);
        xvfb.once('error', (error) => {
            clearTimeout(timer);
            reject(error);
        });
        xvfb.stdio[3].on('data', (chunk) => {
            text += chunk.toString();
            if (text.includes('\n')) {
                clearTimeout(timer);
                resolve({xvfb, display: ':' + text.trim()});
            }
        });
    });
}

// Waits until the program answers on `port`; throws with its output when it exits first or
// never listens.
async function waitListening(child, port, readLog) {
    const deadline = Date.now() + 30000;
    while (!(await canConnect(port))) {
        if (child.exitCode !== null || child.signalCode !== null || Date.now() > deadline) {
            const why = child.exitCode !== null || child.signalCode !== null ? 'exited' : 'never listened';
            throw new Error(`the program ${why} on port ${port}; its output:\n${readLog()}`);
        }
        await sleep(50);
    }
}

// Starts the program with the web server on a free port. `webserver` holds members laid over
// the enabled server's settings (require_login, username, password_hash, ...). Gives the page
// URL, the settings folder, the program's log, restart(), which stops the program and starts
// it again on the same folder and port (a new web server: every session is gone), and
// close(), which stops the program and its X server and removes the folder.
async function startProgram(webserver = {}) {
    const binary = process.env.ORLAVIN_PROGRAM;
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orlavin-e2e-'));
    const folder = path.join(home, 'Orlavin');
    fs.mkdirSync(folder, {recursive: true});
    fs.mkdirSync(path.join(home, 'tmp'));
    const port = await freePort();
    const settings = {webserver: {enabled: true, http_port: port, https: false, require_login: false,
                                  username: 'admin', password_hash: '', ...webserver}};
    fs.writeFileSync(path.join(folder, 'settings.json'), JSON.stringify(settings, null, 2));
    const logPath = path.join(home, 'program.log');
    const readLog = () => fs.readFileSync(logPath, 'utf8');
    const {xvfb, display} = await startXvfb();
    const launchProgram = () => {
        // Appended to, so that the output of a program started again follows the first's.
        const log = fs.openSync(logPath, 'a');
        const child = spawn(binary, ['--offline'], {
            env: {
                ...process.env, DISPLAY: display, LOCALAPPDATA: home, HOME: home, TMPDIR: path.join(home, 'tmp'),
                // The run's public-IP lookups stay on this machine, where nothing listens.
                ORLAVIN_PUBLIC_IP_URL: 'http://127.0.0.1:9/', ORLAVIN_IPINFO_ORIGIN: 'http://127.0.0.1:9',
            },
            stdio: ['ignore', log, log],
        });
        fs.closeSync(log);
        return child;
    };
    const program = {url: `http://127.0.0.1:${port}`, port, home, folder, child: launchProgram(), log: readLog};
    program.close = async () => {
        await stop(program.child);
        xvfb.kill('SIGTERM');
        await exited(xvfb, 5000);
        fs.rmSync(home, {recursive: true, force: true});
    };
    program.restart = async () => {
        await stop(program.child);
        program.child = launchProgram();
        await waitListening(program.child, port, readLog);
    };
    try {
        await waitListening(program.child, port, readLog);
    } catch (error) {
        await program.close();
        throw error;
    }
    return program;
}

// Loads an nftables ruleset into this process's namespace (the test's own); throws with nft's
// message when it is refused. `table inet NAME` rulesets are undone by dropTable(NAME).
function loadRules(ruleset) {
    const done = spawnSync('nft', ['-f', '-'], {input: ruleset, encoding: 'utf8'});
    if (done.error || done.status !== 0) {
        throw new Error('nft refused the rules: ' + (done.error ? done.error.message : done.stderr));
    }
}

function dropTable(name) {
    spawnSync('nft', ['delete', 'table', 'inet', name], {stdio: 'ignore'});
}

module.exports = {programUnavailable, passwordHash, freePort, canConnect, startProgram, loadRules, dropTable};
