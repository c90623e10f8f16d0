'use strict';
// The three output areas: colour spans, plain text without colours, and following the end.

const assert = require('node:assert/strict');
const {test} = require('node:test');
const {useBrowser, openPage, waitConnected, until, nextRefresh} = require('./support/harness');

const browser = useBrowser();

// The coloured pieces of one output area as [text, colour] pairs, default text as [text, ''].
// Neighbouring pieces of one colour are one piece, wherever the view's blocks begin.
const pieces = (page, id) => page.evaluate((elementId) => {
    const out = [];
    for (const block of document.getElementById(elementId).children) {
        for (const n of block.childNodes) {
            const piece = n.nodeType === Node.TEXT_NODE ? [n.textContent, ''] : [n.textContent, n.style.color];
            if (out.length > 0 && out.at(-1)[1] === piece[1]) {
                out.at(-1)[0] += piece[0];
            } else {
                out.push(piece);
            }
        }
    }
    return out;
}, id);

const RED = 'rgb(255, 128, 128)';
const GREEN = 'rgb(144, 238, 144)';

test('spans colour their text and bad spans are left in the default colour', async (t) => {
    const left = 'ab😀cdefghij';
    const cases = [
        // [spans, expected pieces]
        [[[0, 2, '#ff8080'], [2, 4, '#90ee90']], [['ab', RED], ['😀', GREEN], ['cdefghij', '']]],
        [[[1, 2.5, '#ff8080'], [3, 5, '#90EE90']], [['ab\ud83d', ''], ['\ude00c', GREEN], ['defghij', '']]],
        // Overlapping the previous span, empty, reversed, past the end, bad colours: skipped.
        [[[0, 4, '#ff8080'], [3, 6, '#90ee90'], [6, 6, '#90ee90'], [8, 7, '#90ee90'], [9, 13, '#90ee90'],
          [6, 7, 'red'], [7, 8, '#12345'], [8, 9, '#1234567'], ['9', 10, '#90ee90']],
         [['ab😀', RED], ['cdefghij', '']]],
        [[[-1, 2, '#ff8080'], null, 'x', [4, 12, '#ff8080']], [['ab😀', ''], ['cdefghij', RED]]],
        [[], [[left, '']]],
    ];
    const {page, server} = await openPage(t, browser, (s) => {
        s.state.outputs.left = left;
    });
    await waitConnected(page);
    for (const [spans, expected] of cases) {
        server.extras.output_colors = {info: [], left: spans, right: []};
        await nextRefresh(page);
        await nextRefresh(page);
        assert.deepEqual(await pieces(page, 'left'), expected, JSON.stringify(spans));
        assert.equal(await page.textContent('#left'), left, 'the text itself never changes');
    }
});

test('a state without output_colors shows plain text in every area', async (t) => {
    const {page, server} = await openPage(t, browser, (s) => {
        delete s.extras.output_colors;
        s.state.outputs = {info: 'Local IP: 127.0.0.1\n', left: '[Stopped]\n', right: 'Request timed out.\n'};
    });
    await waitConnected(page);
    for (const id of ['info', 'left', 'right']) {
        assert.deepEqual(await pieces(page, id), [[server.state.outputs[id], '']], id);
    }
    // Colours that come later are drawn, and a lane whose colours go wrong falls back again.
    server.extras.output_colors = {info: [[10, 19, '#90ee90']], left: [[0, 9, '#ff8080']], right: 'bad'};
    await until(page, () => document.querySelector('#left span') !== null);
    await nextRefresh(page);
    assert.deepEqual(await pieces(page, 'info'), [['Local IP: ', ''], ['127.0.0.1', GREEN], ['\n', '']]);
    assert.deepEqual(await pieces(page, 'right'), [['Request timed out.\n', '']]);
});

test('markup in the output is shown as text', async (t) => {
    const {page} = await openPage(t, browser, (s) => {
        s.state.outputs.left = '<img src=x onerror="window.hit=1"><b>bold</b>\n';
        s.extras.output_colors.left = [[0, 5, '#ff8080']];
    });
    await waitConnected(page);
    assert.equal(await page.textContent('#left'), '<img src=x onerror="window.hit=1"><b>bold</b>\n');
    assert.equal(await page.evaluate(() => document.querySelectorAll('#left img, #left b').length), 0);
});

test('a pane follows new lines only while it is scrolled to the bottom', async (t) => {
    const lines = (from, to) => Array.from({length: to - from}, (_, i) => `hop ${from + i}\n`).join('');
    const {page, server} = await openPage(t, browser, (s) => {
        s.state.outputs.left = lines(0, 200);
    });
    await waitConnected(page);
    const scroll = () => page.evaluate(() => {
        const e = document.getElementById('left');
        return {gap: e.scrollHeight - e.scrollTop - e.clientHeight, top: e.scrollTop};
    });
    assert.ok((await scroll()).gap <= 1, 'a new text starts at its end');
    // 25 pixels above the end still counts as the end.
    await page.evaluate(() => {
        const e = document.getElementById('left');
        e.scrollTop = e.scrollHeight - e.clientHeight - 25;
    });
    server.state.outputs.left = lines(0, 210);
    await until(page, () => document.getElementById('left').textContent.includes('hop 209'));
    assert.ok((await scroll()).gap <= 1);
    // Scrolled further up, the view stays where the user put it.
    await page.evaluate(() => {
        document.getElementById('left').scrollTop = 100;
    });
    server.state.outputs.left = lines(0, 220);
    await until(page, () => document.getElementById('left').textContent.includes('hop 219'));
    assert.equal((await scroll()).top, 100);
});

test('a view that grows, loses its front or changes colours shows what a fresh one would', async (t) => {
    const {page} = await openPage(t, browser);
    await waitConnected(page);
    const result = await page.evaluate(() => {
        const flat = (element) => {
            const out = [];
            for (const block of element.children) {
                for (const n of block.childNodes) {
                    out.push([n.textContent, n.nodeType === Node.TEXT_NODE ? '' : n.style.color]);
                }
            }
            // Pieces split at block edges are joined, so two drawings compare by what is seen.
            return out.reduce((acc, p) => {
                if (acc.length > 0 && acc.at(-1)[1] === p[1]) {
                    acc.at(-1)[0] += p[0];
                } else {
                    acc.push([...p]);
                }
                return acc;
            }, []);
        };
        const view = new OrlavinColoredText(document.createElement('pre'));
        let lines = [];
        const render = (colourAll) => {
            let text = '';
            const spans = [];
            lines.forEach((line, i) => {
                if (colourAll || i % 5 === 0) {
                    // A span over two lines, to cross the edge between blocks now and then.
                    spans.push([text.length, text.length + line.length + (i % 10 === 0 && i + 1 < lines.length ? 3 : 0), '#ff8080']);
                }
                text += line;
            });
            return {text, spans: spans.filter((s, k) => k === 0 || s[0] >= spans[k - 1][1])};
        };
        const mismatches = [];
        let reusedFront = 0;
        for (let step = 0; step < 300; step++) {
            lines.push(`line ${step} ${'x'.repeat(step % 13)}\n`);
            if (step % 37 === 36) {
                lines = lines.slice(20); // the front lost, as a full lane log does
            }
            const {text, spans} = render(step % 50 === 49); // sometimes every line recoloured
            const first = view.element.firstChild;
            view.show(text, spans);
            if (view.element.firstChild === first) {
                reusedFront++;
            }
            const fresh = new OrlavinColoredText(document.createElement('pre'));
            fresh.show(text, spans);
            if (view.element.textContent !== text || JSON.stringify(flat(view.element)) !== JSON.stringify(flat(fresh.element))) {
                mismatches.push(step);
            }
        }
        const unchanged = view.show(view.text, view.spans.map((s) => [...s]));
        return {mismatches, reusedFront, unchanged};
    });
    assert.deepEqual(result.mismatches, []);
    assert.ok(result.reusedFront > 200, `appends keep the blocks already drawn (${result.reusedFront} of 300)`);
    assert.equal(result.unchanged, false, 'the same text and colours draw nothing');
});
