// Loads one of zorvane's map pages in a headless Chromium, from file://, as a user opens
// it from a mail, and checks what the user would see: that the page asks for nothing and
// logs no error, that its embedded records are valid against the schema, that every
// listed image has its mark where its record says and its row in the table, that
// pointing at a mark shows that image's record, and that the screenshot's pixels are the
// colours of what lies at the given places.
//
// Usage: node check_map.mjs SCHEMA PAGE.html PROBES.json [SCREENSHOT.png]
// PROBES.json: {"probes": [{"band": "0", "offset": N, "layer": "fill"|"image"|"tick",
// "colour": NAME, "why": TEXT}], "pairs": true|false}. The band is the input's number
// on the page (or "a-0", "b-0" on a comparison; "pair-K" for the layout of pair K).
// Chromium is ZORVANE_CHROMIUM, else `chromium` on PATH. Prints each fault; exits 1 on any.
import { readFileSync, writeFileSync } from "node:fs";
import { pathToFileURL } from "node:url";
import { inflateSync } from "node:zlib";

import Ajv2020 from "ajv/dist/2020.js";
import addFormats from "ajv-formats";
import { withChromium } from "./chromium.mjs";

// The page's colours, as its style sheet names them.
const colours = {
    other: [0xc9, 0xcd, 0xd3],
    zeros: [0xff, 0xff, 0xff],
    ones: [0xf2, 0xc2, 0x30],
    unreadable: [0xc0, 0x18, 0x2b],
    header: [0x14, 0x21, 0x3d],
    boot: [0x2a, 0x9d, 0x3f],
    main: [0x26, 0x67, 0xb8],
    rest: [0x8a, 0x5c, 0xc2],
    differs: [0xff, 0x6a, 0x00],
};
// Where in a band's 46 units each layer is sampled: the fill shows above the images.
const layerY = { tick: 3, fill: 9, image: 26 };
const largestCompared = 8388607;

const faults = [];
const fault = (text) => faults.push(text);

// A PNG as Chromium writes one: 8-bit RGB or RGBA, not interlaced.
function decodePng(bytes) {
    let at = 8;
    let width = 0, height = 0, channels = 0;
    const data = [];
    while (at < bytes.length) {
        const length = bytes.readUInt32BE(at);
        const type = bytes.toString("latin1", at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === "IHDR") {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            channels = body[9] === 6 ? 4 : 3;
        } else if (type === "IDAT") {
            data.push(body);
        }
        at += 12 + length;
    }
    const raw = inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const pixels = Buffer.alloc(height * stride);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; x++) {
            const a = x >= channels ? pixels[y * stride + x - channels] : 0;
            const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
            const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
            let v = line[x];
            if (filter === 1) v += a;
            else if (filter === 2) v += b;
            else if (filter === 3) v += (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            pixels[y * stride + x] = v & 255;
        }
    }
    return { width, height, pixel: (x, y) => [...pixels.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

// Bytes an image's mark covers: its parts as its header lays them out (only the header
// when they reach further than a comparison reads), up to the end of its input.
function drawnLength(r, size) {
    const bootEnd = 512 + r.boot_size;
    const mainBegin = r.main_start !== null ? r.main_start : bootEnd;
    const extent = Math.max(512, bootEnd, mainBegin + r.main_size, r.save_length);
    const reach = extent <= largestCompared ? extent : 512;
    return Math.max(0, Math.min(reach, size - r.offset));
}

function checkRecords(schemaPath, records) {
    const ajv = new Ajv2020({ strict: true, allErrors: true });
    addFormats(ajv);
    const validate = ajv.compile(JSON.parse(readFileSync(schemaPath, "utf8")));
    records.forEach((r, i) => {
        if (!validate(r)) fault(`record ${i} (${r.type}) is not valid: ${ajv.errorsText(validate.errors)}`);
    });
    if (records.length === 0) fault("the page holds no records");
}

async function checkMarks(page, records) {
    let input = -1, size = 0, j = 0, checked = 0;
    for (const r of records) {
        if (r.type === "begin") {
            input++;
            j = 0;
            size = r.size;
            continue;
        }
        if (r.type === "end" && size === null) size = r.size;
        if (r.type !== "image") continue;
        const id = `${input}-${j++}`;
        const got = await page.evaluate((id) => {
            const mark = document.getElementById(`m-${id}`);
            const row = document.getElementById(`r-${id}`);
            if (!mark) return null;
            mark.closest("svg").scrollIntoView({ block: "center" });
            const band = mark.closest("svg").getBoundingClientRect();
            const box = mark.getBoundingClientRect();
            return {
                band: { x: band.x, width: band.width },
                box: { x: box.x, width: box.width, y: box.y, height: box.height },
                offset: mark.getAttribute("data-offset"),
                label: mark.getAttribute("aria-label"),
                row: row ? row.cells[1].textContent : null,
                rowLink: row ? row.querySelector("a").getAttribute("href") : null,
            };
        }, id);
        if (!got) {
            fault(`image ${id} at ${r.offset} has no mark`);
            continue;
        }
        if (size === null) {
            // A stream's size comes with its end record: the mark is checked against the band.
            size = Number(await page.evaluate((id) => document.getElementById(`m-${id}`).closest("svg").getAttribute("data-size"), id));
        }
        const unit = got.band.width / size;
        const wantX = got.band.x + r.offset * unit;
        const wantWidth = Math.max(drawnLength(r, size) * unit, got.band.width * 0.002);
        if (Number(got.offset) !== r.offset) fault(`mark ${id} says offset ${got.offset}, its record ${r.offset}`);
        if (Math.abs(got.box.x - wantX) > 1.5) fault(`mark ${id} starts at x ${got.box.x}, its record at ${wantX}`);
        if (Math.abs(got.box.width - wantWidth) > 1.5) fault(`mark ${id} is ${got.box.width} wide, its record ${wantWidth}`);
        if (!got.label || !got.label.includes(`0x${r.offset.toString(16).toUpperCase()}`)) fault(`mark ${id} is not named for a screen reader: ${got.label}`);
        if (got.row !== `0x${r.offset.toString(16).toUpperCase()}`) fault(`image ${id} has no row with its offset (${got.row})`);
        if (got.rowLink !== `#m-${id}`) fault(`row ${id} does not lead to its mark`);
        // Pointing at it shows its record; a few suffice to show the tie.
        if (checked++ < 12) {
            await page.mouse.move(got.box.x + Math.min(got.box.width / 2, 1), got.box.y + got.box.height / 2);
            const shown = await page.evaluate(() => {
                const panel = document.getElementById("detail");
                return panel && !panel.hidden ? panel.textContent : "";
            });
            if (!shown.includes(`offset${r.offset}`) || !shown.includes(`version${r.version}`))
                fault(`pointing at mark ${id} shows "${shown.slice(0, 120)}", not its record`);
        }
    }
    return checked;
}

async function checkPixels(page, probes, screenshotPath) {
    if (probes.length === 0 && !screenshotPath) return;
    const bytes = Buffer.from(await page.screenshot({ fullPage: true, type: "png" }));
    if (screenshotPath) writeFileSync(screenshotPath, bytes);
    const png = decodePng(bytes);
    for (const p of probes) {
        const place = await page.evaluate((band) => {
            const svg = document.querySelector(`svg[data-band="${band}"]`);
            if (!svg) return null;
            const box = svg.getBoundingClientRect();
            return { x: box.x + window.scrollX, y: box.y + window.scrollY, width: box.width, height: box.height, size: Number(svg.getAttribute("data-size")) };
        }, p.band);
        if (!place) {
            fault(`no band ${p.band} for ${p.why}`);
            continue;
        }
        const x = Math.round(place.x + (p.offset / place.size) * place.width);
        const y = Math.round(place.y + (layerY[p.layer] / 46) * place.height);
        const got = png.pixel(x, y);
        const want = colours[p.colour];
        if (got.some((v, k) => Math.abs(v - want[k]) > 10))
            fault(`${p.why}: at band ${p.band} offset ${p.offset} (${x},${y}) the pixel is rgb(${got}), not ${p.colour} rgb(${want})`);
    }
}

// On a comparison, every part that differs is outlined and its first differing block
// marked, where the pair's record says.
async function checkPairs(page, records) {
    const pairs = records.filter((r) => r.type === "pair");
    for (let k = 0; k < pairs.length; k++) {
        const r = pairs[k];
        for (const part of r.parts) {
            const name = part.part;
            const got = await page.evaluate((k, name) => {
                const svg = document.querySelector(`svg[data-band="pair-${k}-a"]`);
                if (!svg) return null;
                const box = svg.getBoundingClientRect();
                const first = svg.querySelector(`[data-first-of="${name}"]`);
                const outline = svg.querySelector(`[data-part="${name}"]`);
                const f = first ? first.getBoundingClientRect() : null;
                return {
                    x: box.x, width: box.width, extent: Number(svg.getAttribute("data-size")),
                    first: f ? { x: f.x, width: f.width } : null,
                    outlined: outline ? outline.getAttribute("class") : null,
                };
            }, k, name);
            if (!got) {
                fault(`pair ${k} has no layout of A's image`);
                break;
            }
            if (part.state === "differs") {
                if (!got.first) {
                    fault(`pair ${k}: ${name} differs, and no block is marked`);
                    continue;
                }
                const wantX = got.x + (part.first / got.extent) * got.width;
                if (Math.abs(got.first.x - wantX) > 1.5) fault(`pair ${k}: ${name}'s first differing block at x ${got.first.x}, its record at ${wantX}`);
                if (got.outlined !== "differs-part") fault(`pair ${k}: ${name} differs and is not outlined (${got.outlined})`);
            } else if (got.first) {
                fault(`pair ${k}: ${name} is ${part.state} and a block is marked`);
            }
        }
    }
    return pairs.length;
}

async function main([schemaPath, pagePath, probesPath, screenshotPath]) {
    const asked = JSON.parse(readFileSync(probesPath, "utf8"));
    await withChromium(async (browser) => {
        const page = await browser.newPage();
        await page.setViewport({ width: 1280, height: 900 });
        const url = pathToFileURL(pagePath).href;
        page.on("request", (request) => {
            if (request.url() !== url) fault(`the page asked for ${request.url()}`);
        });
        page.on("console", (message) => {
            if (message.type() === "error" || message.type() === "warning") fault(`console ${message.type()}: ${message.text()}`);
        });
        page.on("pageerror", (error) => fault(`script error: ${error.message}`));
        const started = Date.now();
        await page.goto(url, { waitUntil: "load" });
        const loadMs = Date.now() - started;
        const records = await page.evaluate(() => JSON.parse(document.getElementById("zorvane-records").textContent));
        checkRecords(schemaPath, records);
        const marks = asked.pairs ? 0 : await checkMarks(page, records);
        const pairs = asked.pairs ? await checkPairs(page, records) : 0;
        await page.mouse.move(0, 0);
        await page.keyboard.press("Escape");
        await checkPixels(page, asked.probes || [], screenshotPath);
        // On paper the same colours stand at the same places.
        await page.emulateMediaType("print");
        await checkPixels(page, asked.probes || [], null);
        await page.emulateMediaType("screen");
        // Without scripts the bands and the tables are all there.
        const plain = await browser.newPage();
        await plain.setJavaScriptEnabled(false);
        await plain.goto(url, { waitUntil: "load" });
        const shown = await plain.evaluate(() => ({
            bands: document.querySelectorAll("svg.band, svg.layout").length,
            rows: document.querySelectorAll("tbody tr").length,
        }));
        const want = await page.evaluate(() => ({
            bands: document.querySelectorAll("svg.band, svg.layout").length,
            rows: document.querySelectorAll("tbody tr").length,
        }));
        if (shown.bands !== want.bands || shown.rows !== want.rows || shown.bands === 0)
            fault(`without scripts the page shows ${JSON.stringify(shown)}, with them ${JSON.stringify(want)}`);
        console.log(JSON.stringify({ records: records.length, marks, pairs, loadMs }));
    });
    for (const f of faults) console.error(f);
    return faults.length === 0 ? 0 : 1;
}

process.exitCode = await main(process.argv.slice(2));
