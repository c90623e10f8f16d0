'use strict';
// Scripted states of a trace run and a ping run, coloured the way the program colours them,
// for the screenshots and the refresh benchmark.

const TEAL = '#6adadd';
const LAVENDER = '#c2a6ff';
const YELLOW = '#ffff00';
const LIGHT_BLUE = '#90c0ff';
const GREEN = '#90ee90';
const RED = '#ff8080';
const HOST = '#ffe1c8';

// Text and [start, end, colour] spans from pieces of [text, colour or ''].
function colored(pieces) {
    let text = '';
    const spans = [];
    for (const [piece, color] of pieces) {
        if (color) {
            spans.push([text.length, text.length + piece.length, color]);
        }
        text += piece;
    }
    return {text, spans};
}

function infoLane() {
    return colored([
        ['Local Network\n-------------\n{\n  "ip": "', ''], ['127.0.0.1', GREEN], ['",\n  "gateway": "",\n  "dns": "127.0.0.53"\n}\n\n', ''],
        ['Public IP : ', ''], ['198.51.100.20', GREEN], ['\n\n', ''],
        ['> nslookup loop.orlavin.test\nServer:\t\t127.0.0.1\nAddress:\t127.0.0.1#53\n\nName:\tloop.orlavin.test\nAddress: ', ''],
        ['127.0.0.1', HOST], ['\n', ''],
    ]);
}

// One trace transcript of `hops` hops, `lost` of them without an answer.
function tracePieces(command, hops, lost) {
    const pieces = [
        ['-------------------------------------------------------\n----------loop.orlavin.test — IPv4 ', ''], ['127.0.0.1', HOST],
        ['-----------\n> ', ''], [command, TEAL], [' ', ''], ['-w', LAVENDER], [' ', ''], ['1000', YELLOW], [' ', ''],
        ['-d', LAVENDER], [' ', ''], ['127.0.0.1', LIGHT_BLUE], ['\n', ''],
    ];
    for (let hop = 1; hop <= hops; hop++) {
        const n = String(hop).padStart(2, ' ');
        if (lost.includes(hop)) {
            pieces.push([`${n}  `, ''], ['*', RED], ['  ', ''], ['*', RED], ['  ', ''], ['*', RED], ['\n', '']);
        } else {
            pieces.push([`${n}  127.0.0.1  0.${hop}46 ms  0.${hop}92 ms  0.${hop}67 ms\n`, '']);
        }
    }
    return pieces;
}

function traceState() {
    const info = infoLane();
    const left = colored([...tracePieces('tracert', 12, [4, 5]), [' 13  Request timed out.\n', RED], ['[Stopped]\n', RED]]);
    const right = colored([...tracePieces('tracetcp', 6, [3]), ['Connection established to 127.0.0.1 on port 443\n', GREEN]]);
    return {
        state: {
            destinations: 'loop.orlavin.test', running: true, operation: 'trace', run_id: 4, status: 'Running…',
            outputs: {info: info.text, left: left.text, right: right.text},
            lane_status: {info: 'Finished', left: 'Tracing 1 of 1', right: 'Tracing 1 of 1'},
        },
        colors: {info: info.spans, left: left.spans, right: right.spans},
    };
}

// Ping groups of `hosts` hosts with `count` samples each, ending at sequence `last`.
function pingGroups(hosts, count, last, lostEvery) {
    const colors = ['#75baff', '#90ee90', '#ff8080', '#ffff00'];
    return Array.from({length: hosts}, (_, h) => {
        const name = `127.0.0.${h + 1}`;
        const samples = [];
        let text = '';
        for (let seq = last - count + 1; seq <= last; seq++) {
            const lost = lostEvery > 0 && seq % lostEvery === 0;
            const ms = lost ? null : Math.round((2 + h * 3 + 2 * Math.sin(seq / 6 + h) + (seq % 9) / 4) * 10) / 10;
            samples.push([seq, '', ms]);
            text += lost ? 'Request timed out.\n' : `Reply from ${name}: bytes=32 time=${ms}ms TTL=64\n`;
        }
        const spans = [];
        let at = 0;
        for (const line of text.split('\n')) {
            if (line === 'Request timed out.') {
                spans.push([at, at + line.length + 1, RED]);
            }
            at += line.length + 1;
        }
        return {host: name, color: colors[h % colors.length], samples, text, colors: spans};
    });
}

function pingState(leftHosts, rightHosts, count, last) {
    return {
        state: {
            destinations: '127.0.0.1, 127.0.0.2', running: true, operation: 'ping', run_id: 9, status: 'Running…',
            outputs: {info: infoLane().text, left: '', right: ''},
            lane_status: {info: 'Finished', left: 'Pinging 2 hosts', right: 'Pinging the gateway'},
            ping: {left: pingGroups(leftHosts, count, last, 17), right: pingGroups(rightHosts, count, last, 0)},
        },
        colors: {info: infoLane().spans, left: [], right: []},
    };
}

module.exports = {colored, traceState, pingState, pingGroups};
