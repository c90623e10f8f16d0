'use strict';
// Reads the PNG screenshots that chromium takes (8-bit RGB or RGBA, not interlaced) into
// pixels, and counts colours in a region, so tests can check what a person would see.

const zlib = require('node:zlib');

function decodePng(buffer) {
    let offset = 8;
    let width = 0;
    let height = 0;
    let channels = 0;
    const data = [];
    while (offset < buffer.length) {
        const length = buffer.readUInt32BE(offset);
        const type = buffer.toString('latin1', offset + 4, offset + 8);
        const body = buffer.subarray(offset + 8, offset + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            const [depth, colorType, , , interlace] = body.subarray(8, 13);
            if (depth !== 8 || interlace !== 0 || (colorType !== 2 && colorType !== 6)) {
                throw new Error('unsupported PNG');
            }
            channels = colorType === 6 ? 4 : 3;
        } else if (type === 'IDAT') {
            data.push(body);
        }
        offset += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const pixels = Buffer.alloc(width * height * 4);
    let previous = Buffer.alloc(stride);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
        for (let i = 0; i < stride; i++) {
            const a = i >= channels ? line[i - channels] : 0;
            const b = previous[i];
            const c = i >= channels ? previous[i - channels] : 0;
            let add = 0;
            if (filter === 1) {
                add = a;
            } else if (filter === 2) {
                add = b;
            } else if (filter === 3) {
                add = (a + b) >> 1;
            } else if (filter === 4) {
                const p = a + b - c;
                const pa = Math.abs(p - a);
                const pb = Math.abs(p - b);
                const pc = Math.abs(p - c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            line[i] = (line[i] + add) & 0xff;
        }
        for (let x = 0; x < width; x++) {
            const to = (y * width + x) * 4;
            pixels[to] = line[x * channels];
            pixels[to + 1] = line[x * channels + 1];
            pixels[to + 2] = line[x * channels + 2];
            pixels[to + 3] = channels === 4 ? line[x * channels + 3] : 255;
        }
        previous = line;
    }
    return {width, height, pixels};
}

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

// How many pixels in `rect` ({x, y, width, height}, CSS pixels at scale 1) are within
// `tolerance` of each colour, by colour.
function countColors(image, rect, hexes, tolerance = 6) {
    const targets = hexes.map(rgb);
    const counts = Object.fromEntries(hexes.map((h) => [h, 0]));
    const x0 = Math.max(0, Math.floor(rect.x));
    const y0 = Math.max(0, Math.floor(rect.y));
    const x1 = Math.min(image.width, Math.ceil(rect.x + rect.width));
    const y1 = Math.min(image.height, Math.ceil(rect.y + rect.height));
    for (let y = y0; y < y1; y++) {
        for (let x = x0; x < x1; x++) {
            const i = (y * image.width + x) * 4;
            targets.forEach(([r, g, b], k) => {
                if (Math.abs(image.pixels[i] - r) <= tolerance && Math.abs(image.pixels[i + 1] - g) <= tolerance &&
                    Math.abs(image.pixels[i + 2] - b) <= tolerance) {
                    counts[hexes[k]]++;
                }
            });
        }
    }
    return counts;
}

function pixelAt(image, x, y) {
    const i = (y * image.width + x) * 4;
    return '#' + [0, 1, 2].map((k) => image.pixels[i + k].toString(16).padStart(2, '0')).join('');
}

module.exports = {decodePng, countColors, pixelAt};
