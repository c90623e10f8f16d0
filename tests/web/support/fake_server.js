'use strict';
// A stand-in for the program's LAN web server: it serves assets/web/ as the program does and
// answers /api/* from a scripted state shaped like the program's state snapshot, with the
// program's checks (headers, session, sizes) and error texts. Tests change `server.state`
// directly and read `server.calls` to see what the page asked for. It listens on 127.0.0.1
// with a port of the system's choosing.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const ASSETS = process.env.ORLAVIN_WEB_ASSETS ||
               path.resolve(__dirname, '..', '..', '..', 'assets', 'web');

const STATIC_FILES = {
    '/': ['index.html', 'text/html; charset=utf-8'],
    '/index.html': ['index.html', 'text/html; charset=utf-8'],
    '/app.js': ['app.js', 'text/javascript'],
    '/style.css': ['style.css', 'text/css'],
    '/ping-panel.js': ['ping-panel.js', 'text/javascript'],
    '/ping-panel.css': ['ping-panel.css', 'text/css'],
    '/orlavin.png': ['orlavin.png', 'image/png'],
};

const SECURITY_HEADERS = {
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    'X-Frame-Options': 'DENY',
    'Content-Security-Policy': "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'",
    'Referrer-Policy': 'no-referrer',
};

const POST_ACTIONS = new Set(['stop', 'start', 'import', 'folder', 'settings', 'remote_key', 'open_folder',
                              'install_npcap', 'check_updates', 'update_settings']);
const IDLE_ACTIONS = new Set(['start', 'import', 'folder', 'install_npcap']);
const RUN_OPTIONS = ['public_info', 'include_local_info', 'include_nslookup', 'trace_all_ips', 'enable_tracert',
                     'enable_tracetcp'];
const MAX_BODY = 12 * 1024 * 1024;
const MAX_DESTINATIONS = 100000;

// The snapshot of a program that has just started, with the web server on and no login.
function initialState() {
    return {
        destinations: '',
        port: '443',
        public_info: true,
        include_local_info: true,
        include_nslookup: true,
        trace_all_ips: false,
        enable_tracert: true,
        enable_tracetcp: true,
        running: false,
        stopped: false,
        operation: 'trace',
        run_id: 0,
        output_folder: '/home/tester/Documents/Orlavin/reports',
        npcap_installed: true,
        outputs: {info: '', left: '', right: ''},
        lane_status: {info: 'Ready', left: 'Ready', right: 'Ready'},
        filename: 'unknown-source.txt',
        ping: {left: [], right: []},
        status: 'Ready',
        startup: {windows_startup: false, tray: false, start_hidden: false},
        webserver: {
            enabled: true, https: false, force_https: false, http_port: 7466, https_port: 7467,
            username: 'admin', require_login: false, cert_file: '', key_file: '',
        },
        server_error: '',
        check_updates: true,
        update_status: '',
        remote: {connected: false, remote_accounts: [], account_status: 'No remote account', status: ''},
    };
}

// JSON with every object's keys in byte order, as the program writes it.
function sortedJson(value) {
    return JSON.stringify(value, (key, v) => {
        if (v === null || typeof v !== 'object' || Array.isArray(v)) {
            return v;
        }
        const sorted = {};
        for (const k of Object.keys(v).sort()) {
            sorted[k] = v[k];
        }
        return sorted;
    });
}

function isObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Strict Base64 of the standard alphabet with padding, as the program decodes it.
function decodeBase64(text) {
    if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) {
        return null;
    }
    return Buffer.from(text, 'base64');
}

function readPort(web, key) {
    const v = web[key];
    if (Number.isInteger(v) && v >= 1 && v <= 65535) {
        return v;
    }
    if (typeof v === 'string' && /^\+?[0-9]+$/.test(v)) {
        const n = Number(v);
        if (n >= 1 && n <= 65535) {
            return n;
        }
    }
    return `Invalid ${key}.`;
}

class FakeServer {
    constructor() {
        this.state = initialState();
        // Keys only the browser's state answer has; a test deletes or changes them.
        this.extras = {nat_available: true, output_colors: {info: [], left: [], right: []}};
        this.calls = [];
        this.sessions = new Set();
        this.password = 'correct horse';
        this.shareKey = null;
        this.report = 'Orlavin report\n';
        // What an imported report yields, or an error text; tests replace it.
        this.importer = () => 'No destinations found in the report.';
        this.imported = [];
        this.held = new Map();
        this.server = http.createServer((req, res) => this.handle(req, res));
    }

    async start() {
        await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
        this.port = this.server.address().port;
        this.url = `http://127.0.0.1:${this.port}`;
        return this;
    }

    async close() {
        this.server.closeAllConnections();
        await new Promise((resolve) => this.server.close(resolve));
    }

    // Login on with a known password; every browser must sign in.
    requireLogin(on = true) {
        this.state.webserver.require_login = on;
        this.sessions.clear();
    }

    // What a restart of the web server does to the browsers: every session is gone.
    restart() {
        this.sessions.clear();
    }

    // Keeps the answers to `action` back until the returned function is called.
    hold(action) {
        let release;
        const gate = new Promise((resolve) => {
            release = resolve;
        });
        this.held.set(action, gate);
        return () => {
            this.held.delete(action);
            release();
        };
    }

    callsTo(action) {
        return this.calls.filter((c) => c.action === action);
    }

    // The end of a run as the desktop records it.
    finishRun(status) {
        this.state.running = false;
        this.state.status = status || (this.state.stopped ? 'Stopped' : 'Finished');
    }

    send(res, status, type, body, extra) {
        const headers = {'Content-Type': type, ...SECURITY_HEADERS, ...(extra || {})};
        res.writeHead(status, headers);
        res.end(body);
    }

    sendJson(res, status, value, extra) {
        this.send(res, status, 'application/json', sortedJson(value), extra);
    }

    sendError(res, status, message, extra) {
        this.sendJson(res, status, {error: message}, extra);
    }

    token(req) {
        for (const piece of (req.headers.cookie || '').split(';')) {
            const p = piece.trim();
            if (p.startsWith('orlavin_session=')) {
                return p.slice('orlavin_session='.length);
            }
        }
        return '';
    }

    async handle(req, res) {
        const host = (req.headers.host || '').toLowerCase();
        if (host !== `127.0.0.1:${this.port}` && host !== `localhost:${this.port}`) {
            this.sendError(res, 403, 'Unrecognized Host header.');
            return;
        }
        const urlPath = req.url.split('?')[0];
        if (!urlPath.startsWith('/api/')) {
            const file = STATIC_FILES[urlPath];
            if (req.method !== 'GET' || !file) {
                this.sendError(res, 404, 'Not found.');
                return;
            }
            this.send(res, 200, file[1], fs.readFileSync(path.join(ASSETS, file[0])));
            return;
        }
        const action = urlPath.slice('/api/'.length);
        if (req.method === 'GET' ? action !== 'state' && action !== 'report' : req.method !== 'POST') {
            this.sendError(res, 405, 'Method unavailable.');
            return;
        }
        if (req.method === 'POST') {
            const type = (req.headers['content-type'] || '').split(';')[0];
            if (req.headers.origin !== `http://${host}` || req.headers['x-orlavin'] !== '1' ||
                type !== 'application/json') {
                this.sendError(res, 403, 'Origin or request headers rejected.');
                return;
            }
        }
        if (this.state.webserver.require_login && action !== 'login' && !this.sessions.has(this.token(req))) {
            this.sendError(res, 401, 'Sign in to Orlavin.');
            return;
        }
        let params = null;
        if (req.method === 'POST') {
            const length = Number(req.headers['content-length']);
            if (!Number.isInteger(length) || length > MAX_BODY) {
                this.sendError(res, 413, 'Invalid request size.');
                req.resume();
                return;
            }
            const chunks = [];
            for await (const chunk of req) {
                chunks.push(chunk);
            }
            try {
                params = JSON.parse(Buffer.concat(chunks).toString('utf8'));
            } catch (e) {
                this.sendError(res, 400, 'Invalid JSON.');
                return;
            }
        }
        this.calls.push({method: req.method, action, params});
        if (this.held.has(action)) {
            await this.held.get(action);
        }
        if (action === 'login') {
            this.login(res, params);
            return;
        }
        if (action === 'logout') {
            this.sessions.delete(this.token(req));
            this.sendJson(res, 200, {}, {'Set-Cookie': 'orlavin_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict'});
            return;
        }
        if (req.method === 'POST' && !POST_ACTIONS.has(action)) {
            this.sendError(res, 404, 'Unknown action.');
            return;
        }
        if (action === 'report') {
            this.sendReport(res);
            return;
        }
        if (this.state.running && IDLE_ACTIONS.has(action)) {
            this.sendError(res, 400, 'Action unavailable while Orlavin is busy.');
            return;
        }
        const reply = this.act(action, params);
        if (typeof reply === 'string') {
            this.sendError(res, 400, reply);
        } else {
            this.sendJson(res, 200, reply);
        }
    }

    login(res, params) {
        if (!this.state.webserver.require_login) {
            this.sendJson(res, 200, {});
            return;
        }
        const p = isObject(params) ? params : {};
        if (p.username !== this.state.webserver.username || p.password !== this.password) {
            this.sendError(res, 401, 'Invalid credentials.');
            return;
        }
        const token = crypto.randomBytes(32).toString('hex');
        this.sessions.add(token);
        this.sendJson(res, 200, {}, {'Set-Cookie': `orlavin_session=${token}; Path=/; HttpOnly; SameSite=Strict`});
    }

    sendReport(res) {
        if (this.state.run_id === 0) {
            this.sendError(res, 400, 'Run a test first.');
            return;
        }
        const name = encodeURIComponent(this.state.filename).replace(/[!'()*]/g,
            (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
        this.send(res, 200, 'text/plain; charset=utf-8', this.report,
                  {'Content-Disposition': `attachment; filename*=UTF-8''${name}`});
    }

    snapshot() {
        const out = {...this.state};
        for (const [key, value] of Object.entries(this.extras)) {
            if (value !== undefined) {
                out[key] = value;
            }
        }
        return out;
    }

    act(action, params) {
        const s = this.state;
        switch (action) {
        case 'state':
            return this.snapshot();
        case 'stop':
            if (s.running) {
                s.stopped = true;
                s.status = 'Stopping…';
            }
            return {};
        case 'start':
            return this.startRun(isObject(params) ? params : {});
        case 'import': {
            const content = isObject(params) ? params.content : undefined;
            if (typeof content !== 'string') {
                return 'No report supplied.';
            }
            const bytes = decodeBase64(content);
            if (bytes === null) {
                return 'Invalid Base64 text.';
            }
            const text = bytes.toString('utf8');
            this.imported.push(text);
            const form = this.importer(text);
            if (typeof form === 'string') {
                return form;
            }
            Object.assign(s, form);
            s.status = 'Report settings imported.';
            return this.stateOnly();
        }
        case 'folder': {
            const folder = isObject(params) ? params.path : undefined;
            if (typeof folder !== 'string' || !folder.startsWith('/')) {
                return 'Enter an absolute folder path.';
            }
            s.output_folder = folder;
            return {};
        }
        case 'settings':
            return this.applySettings(isObject(params) ? params : {});
        case 'remote_key':
            return typeof this.shareKey === 'string' ? {key: this.shareKey}
                                                     : 'Generate a device key in desktop Settings.';
        case 'install_npcap':
        case 'open_folder':
        case 'check_updates':
            return {};
        case 'update_settings':
            if (!isObject(params) || typeof params.enabled !== 'boolean') {
                return 'Invalid update setting.';
            }
            s.check_updates = params.enabled;
            return {};
        default:
            return 'Unknown action.';
        }
    }

    // The snapshot without the browser's extras, as the "import" action answers.
    stateOnly() {
        return JSON.parse(JSON.stringify(this.state));
    }

    startRun(p) {
        const s = this.state;
        let operation = 'trace';
        if (typeof p.operation === 'string') {
            if (!['trace', 'ping', 'nat'].includes(p.operation)) {
                return 'Invalid operation.';
            }
            operation = p.operation;
        }
        let destinations = '';
        if (typeof p.destinations === 'string') {
            if (Buffer.byteLength(p.destinations) > MAX_DESTINATIONS) {
                return 'Destination list is too large.';
            }
            destinations = p.destinations;
        }
        let port = s.port;
        if (typeof p.port === 'string') {
            port = p.port;
        } else if (Number.isInteger(p.port) && p.port >= 0) {
            port = String(p.port);
        }
        const options = {};
        for (const key of RUN_OPTIONS) {
            if (p[key] === undefined) {
                options[key] = s[key];
            } else if (typeof p[key] !== 'boolean') {
                return `Invalid ${key}.`;
            } else {
                options[key] = p[key];
            }
        }
        if (operation === 'trace' && options.enable_tracetcp && !s.npcap_installed) {
            return 'Install Npcap before running TCP traces.';
        }
        Object.assign(s, options, {destinations, port, operation});
        s.running = true;
        s.stopped = false;
        s.run_id += 1;
        s.outputs = {info: '', left: '', right: ''};
        s.ping = {left: [], right: []};
        s.lane_status = {info: 'Running', left: 'Running', right: 'Running'};
        s.status = 'Running…';
        return {};
    }

    applySettings(p) {
        const s = this.state;
        const web = isObject(p.webserver) ? {...p.webserver} : {};
        const startup = p.startup;
        const ports = {};
        for (const key of ['http_port', 'https_port']) {
            const port = readPort(web, key);
            if (typeof port === 'string') {
                return port;
            }
            ports[key] = port;
        }
        const flag = (key) => web[key] === true;
        const textOf = (key) => (typeof web[key] === 'string' ? web[key].trim() : '');
        if (flag('https') && ports.http_port === ports.https_port) {
            return 'HTTP and HTTPS need different ports.';
        }
        if (!flag('https') && flag('force_https')) {
            return 'Enable HTTPS before forcing HTTPS.';
        }
        const password = typeof web.password === 'string' ? web.password : '';
        if (password !== '' && ([...password].length < 8 || [...password].length > 256)) {
            return 'Use an admin password of 8–256 characters.';
        }
        const hasPassword = password !== '' || this.password !== '';
        if (flag('enabled') && flag('require_login') && (textOf('username') === '' || !hasPassword)) {
            return 'Set an admin username and password.';
        }
        if ((textOf('cert_file') === '') !== (textOf('key_file') === '')) {
            return 'Provide both PEM files or leave both blank.';
        }
        if (!isObject(startup) || !['windows_startup', 'tray', 'start_hidden'].every((k) => typeof startup[k] === 'boolean')) {
            return 'Invalid startup settings.';
        }
        if (startup.start_hidden && !startup.tray) {
            return 'Enable the tray before starting minimized.';
        }
        const next = {
            enabled: flag('enabled'), https: flag('https'), force_https: flag('force_https'),
            http_port: ports.http_port, https_port: ports.https_port, username: textOf('username'),
            require_login: flag('require_login'), cert_file: textOf('cert_file'), key_file: textOf('key_file'),
        };
        const changed = sortedJson(next) !== sortedJson(s.webserver) || password !== '';
        if (password !== '') {
            this.password = password;
        }
        s.webserver = next;
        s.startup = {windows_startup: startup.windows_startup, tray: startup.tray, start_hidden: startup.start_hidden};
        if (changed) {
            this.restart();
        }
        return {message: 'Settings saved.'};
    }
}

async function startFakeServer() {
    return new FakeServer().start();
}

module.exports = {startFakeServer, FakeServer, initialState, ASSETS};
