'use strict';
// The browser side of Orlavin: it draws the state that the program answers on "/api/state",
// polled 700 ms after each answer, and turns every button into one JSON call. All calls go
// through api(), which also notices a lost session and asks for the login again.

(() => {
    const MAX_IMPORT_BYTES = 16 * 1024 * 1024;
    const REFRESH_MS = 700;

    const $ = (id) => document.getElementById(id);
    const OPTIONS = ['public_info', 'include_local_info', 'include_nslookup', 'trace_all_ips',
                     'enable_tracert', 'enable_tracetcp'];
    const MODES = [
        {id: 'start', operation: 'trace', start: 'Start Trace', stop: 'Stop Trace'},
        {id: 'pingStart', operation: 'ping', start: 'Start Ping', stop: 'Stop Ping'},
        {id: 'natStart', operation: 'nat', start: 'Start NAT Test', stop: 'Stop NAT Test'},
    ];
    const TITLES = {
        trace: ['ICMP Trace Route', 'TCP Trace Route'],
        ping: ['Ping', 'Gateway Ping'],
        nat: ['STUN Test Output', 'NAT Test Summary'],
    };
    const WEB_KEYS = ['enabled', 'https', 'force_https', 'http_port', 'https_port', 'username',
                      'require_login', 'cert_file', 'key_file'];
    const STARTUP_KEYS = ['windows_startup', 'tray', 'start_hidden'];

    let state = null;          // the last state answer
    let pending = 0;           // calls of the buttons still waiting for their answer
    let formEdited = false;    // the user changed the form since the last start or import
    let refreshTimer = null;
    let refreshing = false;
    let refreshError = false;  // the error line shows a failed refresh, not a user's action
    let settling = false;      // a start or stop was answered; the run buttons wait for the state
    const views = {info: new OrlavinColoredText($('info')), left: new OrlavinColoredText($('left')),
                   right: new OrlavinColoredText($('right'))};
    const reveal = {info: false, left: false, right: false}; // shown again after hiding
    const panels = {left: new OrlavinPingPanel($('leftPing')), right: new OrlavinPingPanel($('rightPing'))};

    const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
    const text = (v) => (typeof v === 'string' ? v : '');

    // One API call: a GET of "/api/" + path without data, else a JSON POST. A failed answer
    // throws its "error" text; 401 means the session is gone, so the login dialog opens.
    async function api(path, data, asText) {
        const options = {cache: 'no-store', credentials: 'same-origin'};
        if (data !== undefined) {
            options.method = 'POST';
            options.headers = {'Content-Type': 'application/json', 'X-Orlavin': '1'};
            options.body = JSON.stringify(data);
        }
        let response;
        try {
            response = await fetch('/api/' + path, options);
        } catch (e) {
            throw new Error('Request failed');
        }
        const body = await response.text().catch(() => '');
        if (response.ok && asText) {
            return body;
        }
        let value = null;
        try {
            value = JSON.parse(body);
        } catch (e) {
            value = null;
        }
        if (!response.ok) {
            if (response.status === 401) {
                clearOutputs();
                openLogin();
            }
            const message = isObject(value) && typeof value.error === 'string' && value.error !== ''
                                ? value.error
                                : 'Request failed';
            throw new Error(message);
        }
        if (value === null && body.trim() !== 'null') {
            throw new Error('Request failed');
        }
        return value;
    }

    // The status bar's message line: a user's action leaves its result there until the next
    // action; a failed refresh is cleared by the next good one.
    function showMessage(message, isError) {
        const line = $('error');
        line.textContent = message;
        line.classList.toggle('notice', !isError);
        refreshError = false;
    }

    function setConnection(label) {
        const connection = $('connection');
        if (connection.textContent !== label) {
            connection.textContent = label;
        }
        connection.dataset.state = label === 'Connected' ? 'up' : label === 'Disconnected' ? 'down' : '';
    }

    // ---- refresh ------------------------------------------------------------------------

    async function refresh() {
        refreshing = true;
        try {
            const answer = await api('state');
            performance.clearMarks('orlavin-refresh');
            performance.clearMeasures('orlavin-refresh');
            performance.mark('orlavin-refresh');
            applyState(isObject(answer) ? answer : {});
            performance.measure('orlavin-refresh', 'orlavin-refresh');
        } catch (e) {
            setConnection('Disconnected');
            if (!$('login').open) {
                showMessage(e.message, true);
                refreshError = true;
            }
        } finally {
            refreshing = false;
            refreshTimer = setTimeout(refresh, REFRESH_MS);
        }
    }

    // Asks for the state now unless an answer is already on its way; never two at once.
    function refreshSoon() {
        if (refreshing) {
            return;
        }
        clearTimeout(refreshTimer);
        refresh();
    }

    // Writes only what changed: an unchanged text left alone costs the browser no layout.
    function setText(id, value) {
        const element = $(id);
        if (element.textContent !== value) {
            element.textContent = value;
        }
    }

    function setValue(id, value) {
        const element = $(id);
        if (element.value !== value) {
            element.value = value;
        }
    }

    function applyState(next) {
        // Where each view is scrolled is read before anything is written, so the page is laid
        // out once for this answer rather than once per view.
        const follow = {};
        for (const id of ['info', 'left', 'right']) {
            follow[id] = OrlavinPingPanel.nearBottom($(id));
        }
        state = next;
        settling = false;
        setConnection('Connected');
        if ($('login').open) {
            $('login').close();
        }
        if (refreshError) {
            showMessage('', false);
        }
        if (!formEdited) {
            fillForm(next);
        }
        const operation = ['trace', 'ping', 'nat'].includes(next.operation) ? next.operation : 'trace';
        const outputs = isObject(next.outputs) ? next.outputs : {};
        const colors = isObject(next.output_colors) ? next.output_colors : {};
        const ping = isObject(next.ping) ? next.ping : {};

        // A pane without ping hosts yet (no gateway, say) shows its lane text instead.
        const shownPanels = [];
        for (const side of ['left', 'right']) {
            const panel = panels[side];
            panel.update(ping[side], operation, next.run_id);
            const graphs = operation === 'ping' && panel.hostCount > 0;
            if ($(side + 'Ping').hidden === graphs) {
                $(side + 'Ping').hidden = !graphs;
                if (graphs) {
                    shownPanels.push(panel);
                }
            }
            if ($(side).hidden !== graphs) {
                $(side).hidden = graphs;
                // Hidden, the view lost its place; shown again, it starts at the end.
                reveal[side] = !graphs;
            }
        }
        const ids = ['info', ...['left', 'right'].filter((side) => !$(side).hidden)];

        const changed = ids.map((id) => drawLane(id, text(outputs[id]), colors[id]));
        ids.forEach((id, i) => {
            if ((changed[i] && follow[id]) || reveal[id]) {
                $(id).scrollTop = $(id).scrollHeight;
                reveal[id] = false;
            }
        });
        for (const panel of shownPanels) {
            panel.followEnd();
        }

        const [leftTitle, rightTitle] = TITLES[operation];
        setText('leftTitle', leftTitle);
        setText('rightTitle', rightTitle);

        const lanes = isObject(next.lane_status) ? next.lane_status : {};
        setText('infoStatus', text(lanes.info));
        setText('leftStatus', text(lanes.left));
        setText('rightStatus', text(lanes.right));
        setText('status', text(next.status));
        $('status').title = text(next.status);

        const web = isObject(next.webserver) ? next.webserver : {};
        $('logout').hidden = web.require_login !== true;
        $('natStart').hidden = next.nat_available !== true;
        if (typeof next.filename === 'string' && next.filename !== '') {
            $('download').setAttribute('download', next.filename);
        }
        updateButtons();
        updateIndicators(next);
        updateLiveSettings(next);
    }

    // Redraws one output area when its text or colours changed; true when it did.
    function drawLane(id, laneText, spans) {
        return views[id].show(laneText, spans);
    }

    function clearOutputs() {
        for (const id of ['info', 'left', 'right']) {
            views[id].clear();
            reveal[id] = false;
        }
        panels.left.reset();
        panels.right.reset();
    }

    // ---- the form -----------------------------------------------------------------------

    function fillForm(source) {
        if (typeof source.destinations === 'string') {
            setValue('destinations', source.destinations);
        }
        if (typeof source.port === 'string') {
            setValue('port', source.port);
        }
        for (const key of OPTIONS) {
            if (typeof source[key] === 'boolean') {
                $(key).checked = source[key];
            }
        }
        syncPortField();
    }

    function syncPortField() {
        $('port').disabled = !$('enable_tracetcp').checked || running();
    }

    function running() {
        return state !== null && state.running === true;
    }

    function formOptions(operation) {
        const options = {operation, destinations: $('destinations').value, port: $('port').value};
        for (const key of OPTIONS) {
            options[key] = $(key).checked;
        }
        return options;
    }

    function updateButtons() {
        const active = running();
        const operation = state ? state.operation : undefined;
        const stopping = state !== null && text(state.status).startsWith('Stopping');
        for (const mode of MODES) {
            const button = $(mode.id);
            const mine = active && operation === mode.operation;
            setText(mode.id, mine ? (stopping ? 'Stopping…' : mode.stop) : mode.start);
            button.classList.toggle('stop', mine);
            button.disabled = pending > 0 || settling || (mine ? stopping : active);
        }
        $('import').disabled = active;
        for (const id of ['destinations', 'port', ...OPTIONS]) {
            $(id).disabled = active;
        }
        syncPortField();
    }

    // Runs one button's call with the run buttons held until it is answered.
    async function action(work) {
        pending++;
        updateButtons();
        try {
            await work();
        } catch (e) {
            showMessage(e.message, true);
        } finally {
            pending--;
            updateButtons();
        }
    }

    function startOrStop(operation) {
        action(async () => {
            if (running()) {
                await api('stop', {});
            } else {
                await api('start', formOptions(operation));
                formEdited = false;
            }
            // Until the next state answer the buttons would still read as before the click.
            settling = true;
            showMessage('', false);
        });
    }

    function needsCaptureDriver() {
        return state !== null && state.npcap_installed === false;
    }

    function offerCaptureDriver() {
        if (!window.confirm('TCP Trace Route requires Npcap. Download it and open setup on the Orlavin PC?')) {
            return;
        }
        action(async () => {
            await api('install_npcap', {});
            showMessage('', false);
        });
    }

    function importFile(file) {
        if (file.size > MAX_IMPORT_BYTES) {
            showMessage('Report exceeds 16 MB.', true);
            return;
        }
        const reader = new FileReader();
        reader.onerror = () => showMessage('Could not read the file.', true);
        reader.onload = () => {
            const url = String(reader.result);
            const content = url.slice(url.indexOf(',') + 1);
            action(async () => {
                const reply = await api('import', {content});
                if (isObject(reply)) {
                    fillForm(reply);
                }
                formEdited = false;
                showMessage('', false);
            });
        };
        reader.readAsDataURL(file);
    }

    // The clipboard API exists only in secure contexts; a LAN address over plain HTTP is not
    // one, so the copy falls back to a selected, off-screen text area.
    async function copyText(value) {
        if (navigator.clipboard && window.isSecureContext) {
            try {
                await navigator.clipboard.writeText(value);
                return;
            } catch (e) {
                // fall through to the older way, which some browsers still allow
            }
        }
        const area = document.createElement('textarea');
        area.value = value;
        area.setAttribute('readonly', '');
        area.className = 'offscreen';
        document.body.append(area);
        area.select();
        const done = document.execCommand('copy');
        area.remove();
        if (!done) {
            throw new Error('The browser refused to copy.');
        }
    }

    async function copyRemoteKey() {
        const reply = await api('remote_key', {});
        if (!isObject(reply) || typeof reply.key !== 'string') {
            throw new Error('Request failed');
        }
        await copyText(reply.key);
        showMessage('Remote-access key copied.', false);
    }

    function updateIndicators(source) {
        const remote = isObject(source.remote) ? source.remote : {};
        const accounts = Array.isArray(remote.remote_accounts) ? remote.remote_accounts.filter((a) => typeof a === 'string') : [];
        const indicator = $('remoteIndicator');
        setText('remoteIndicator', '☁ ' + accounts.length);
        indicator.dataset.state = remote.connected === true ? (accounts.length > 0 ? 'linked' : 'waiting') : 'off';
        indicator.title = [text(remote.status), accounts.length > 0 ? accounts.join(', ') : 'No remote account',
                           'Click to copy the device key.'].filter((line) => line !== '').join('\n');

        const npcap = $('npcapIndicator');
        const present = source.npcap_installed === true;
        npcap.dataset.state = present ? 'present' : 'missing';
        npcap.disabled = present || running();
        npcap.title = present ? 'Npcap / compatible capture driver is installed.' : 'Download and install Npcap.';
    }

    // ---- dialogs ------------------------------------------------------------------------

    function openLogin() {
        const dialog = $('login');
        if (dialog.open) {
            return;
        }
        for (const other of [$('settingsDialog'), $('folderDialog')]) {
            if (other.open) {
                other.close();
            }
        }
        $('loginError').textContent = '';
        $('loginPassword').value = '';
        dialog.showModal();
        $(($('loginUsername').value === '') ? 'loginUsername' : 'loginPassword').focus();
    }

    async function submitLogin() {
        $('loginSubmit').disabled = true;
        $('loginError').textContent = '';
        try {
            await api('login', {username: $('loginUsername').value, password: $('loginPassword').value});
            $('loginPassword').value = '';
            $('login').close();
            showMessage('', false);
            refreshSoon();
        } catch (e) {
            $('loginError').textContent = e.message;
        } finally {
            $('loginSubmit').disabled = false;
        }
    }

    function openSettings() {
        const source = state || {};
        const web = isObject(source.webserver) ? source.webserver : {};
        const startup = isObject(source.startup) ? source.startup : {};
        for (const key of ['enabled', 'https', 'force_https', 'require_login']) {
            $('s_' + key).checked = web[key] === true;
        }
        for (const key of ['http_port', 'https_port']) {
            const port = web[key];
            $('s_' + key).value = typeof port === 'number' || typeof port === 'string' ? String(port) : '';
        }
        for (const key of ['username', 'cert_file', 'key_file']) {
            $('s_' + key).value = text(web[key]);
        }
        $('s_password').value = '';
        for (const key of STARTUP_KEYS) {
            $('s_' + key).checked = startup[key] === true;
        }
        $('checkUpdates').checked = source.check_updates !== false;
        $('outputFolder').textContent = text(source.output_folder);
        syncForceHttps();
        const error = $('settingsError');
        error.textContent = text(source.server_error);
        error.classList.remove('notice');
        updateLiveSettings(source);
        selectTab('web');
        $('settingsDialog').showModal();
    }

    // What the settings dialog shows but the user does not edit follows every state answer.
    function updateLiveSettings(source) {
        setText('updateStatus', text(source.update_status));
        const remote = isObject(source.remote) ? source.remote : {};
        setText('remoteStatus', text(remote.status) || text(remote.account_status));
        setText('remoteAccounts', text(remote.account_status));
        if (!$('folderDialog').open) {
            setText('outputFolder', text(source.output_folder));
        }
    }

    function syncForceHttps() {
        const https = $('s_https').checked;
        if (!https) {
            $('s_force_https').checked = false;
        }
        $('s_force_https').disabled = !https;
    }

    function selectTab(name) {
        for (const tab of document.querySelectorAll('#settingsDialog .tab')) {
            tab.setAttribute('aria-selected', tab.dataset.tab === name ? 'true' : 'false');
        }
        for (const body of document.querySelectorAll('#settingsDialog .tab-body')) {
            body.hidden = body.dataset.tab !== name;
        }
    }

    async function saveSettings() {
        const webserver = {};
        for (const key of WEB_KEYS) {
            const field = $('s_' + key);
            webserver[key] = field.type === 'checkbox' ? field.checked : field.value;
        }
        webserver.password = $('s_password').value;
        const startup = {};
        for (const key of STARTUP_KEYS) {
            startup[key] = $('s_' + key).checked;
        }
        const line = $('settingsError');
        const button = $('settingsSave');
        button.disabled = true;
        try {
            const reply = await api('settings', {webserver, startup});
            $('s_password').value = '';
            line.textContent = isObject(reply) && typeof reply.message === 'string' ? reply.message : 'Settings saved.';
            line.classList.add('notice');
        } catch (e) {
            line.textContent = e.message;
            line.classList.remove('notice');
        } finally {
            button.disabled = false;
        }
    }

    function openFolderDialog() {
        $('folderPath').value = $('outputFolder').textContent || text(state && state.output_folder);
        $('folderError').textContent = '';
        $('folderDialog').showModal();
        $('folderPath').focus();
    }

    async function saveFolder() {
        const path = $('folderPath').value;
        $('folderSave').disabled = true;
        try {
            await api('folder', {path});
            $('outputFolder').textContent = path;
            $('folderDialog').close();
        } catch (e) {
            $('folderError').textContent = e.message;
        } finally {
            $('folderSave').disabled = false;
        }
    }

    // ---- wiring -------------------------------------------------------------------------

    for (const mode of MODES) {
        $(mode.id).addEventListener('click', () => startOrStop(mode.operation));
    }
    for (const id of ['destinations', 'port', ...OPTIONS]) {
        $(id).addEventListener('input', () => {
            formEdited = true;
        });
    }
    $('enable_tracetcp').addEventListener('change', () => {
        if ($('enable_tracetcp').checked && needsCaptureDriver()) {
            $('enable_tracetcp').checked = false;
            syncPortField();
            offerCaptureDriver();
            return;
        }
        syncPortField();
    });
    $('npcapIndicator').addEventListener('click', () => {
        if (needsCaptureDriver()) {
            offerCaptureDriver();
        }
    });
    $('import').addEventListener('click', () => $('file').click());
    $('file').addEventListener('change', () => {
        const file = $('file').files[0];
        $('file').value = '';
        if (file) {
            importFile(file);
        }
    });
    $('copy').addEventListener('click', () => action(async () => {
        const report = await api('report', undefined, true);
        await copyText(report);
        showMessage('Output copied.', false);
    }));
    // The link works as a link, but a click fetches the report first: a refusal (no run yet,
    // a lost session) is shown as such rather than saved as a file that holds the error.
    $('download').addEventListener('click', (event) => {
        event.preventDefault();
        action(async () => {
            const report = await api('report', undefined, true);
            const url = URL.createObjectURL(new Blob([report], {type: 'text/plain;charset=utf-8'}));
            const link = document.createElement('a');
            link.href = url;
            link.download = $('download').getAttribute('download') || 'Orlavin.txt';
            document.body.append(link);
            link.click();
            link.remove();
            setTimeout(() => URL.revokeObjectURL(url), 60000);
            showMessage('', false);
        });
    });
    $('remoteIndicator').addEventListener('click', () => action(copyRemoteKey));
    $('settings').addEventListener('click', openSettings);
    $('logout').addEventListener('click', () => action(async () => {
        await api('logout', {});
        clearOutputs();
        openLogin();
    }));

    $('loginForm').addEventListener('submit', (event) => {
        event.preventDefault();
        submitLogin();
    });
    // Without a session nothing works, so Escape does not dismiss the login.
    $('login').addEventListener('cancel', (event) => event.preventDefault());

    for (const tab of document.querySelectorAll('#settingsDialog .tab')) {
        tab.addEventListener('click', () => selectTab(tab.dataset.tab));
    }
    $('s_https').addEventListener('change', syncForceHttps);
    $('settingsForm').addEventListener('submit', (event) => {
        event.preventDefault();
        saveSettings();
    });
    $('settingsClose').addEventListener('click', () => $('settingsDialog').close());
    $('changeFolder').addEventListener('click', openFolderDialog);
    $('checkNow').addEventListener('click', async () => {
        try {
            await api('check_updates', {});
        } catch (e) {
            $('settingsError').textContent = e.message;
            $('settingsError').classList.remove('notice');
        }
    });
    $('checkUpdates').addEventListener('change', async () => {
        const enabled = $('checkUpdates').checked;
        try {
            await api('update_settings', {enabled});
        } catch (e) {
            $('checkUpdates').checked = !enabled;
            $('settingsError').textContent = e.message;
            $('settingsError').classList.remove('notice');
        }
    });
    $('copyKey').addEventListener('click', async () => {
        try {
            await copyRemoteKey();
            $('settingsError').textContent = 'Remote-access key copied.';
            $('settingsError').classList.add('notice');
        } catch (e) {
            $('settingsError').textContent = e.message;
            $('settingsError').classList.remove('notice');
        }
    });

    $('folderForm').addEventListener('submit', (event) => {
        event.preventDefault();
        saveFolder();
    });
    $('folderCancel').addEventListener('click', () => $('folderDialog').close());

    updateButtons();
    refresh();
})();
