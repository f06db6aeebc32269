// The time a page takes in a headless Chromium from the start of its navigation to its
// load event, as the page's own navigation timing tells it, for bench/run's H2 row: the
// median of several loads, each in a fresh tab, in milliseconds.
//
// Usage: node page_load.mjs PAGE.html [LOADS]
import { pathToFileURL } from "node:url";

import { withChromium } from "./chromium.mjs";

const [page, loads = "5"] = process.argv.slice(2);
const times = await withChromium(async (browser) => {
    const times = [];
    for (let i = 0; i < Number(loads); i++) {
        const tab = await browser.newPage();
        await tab.goto(pathToFileURL(page).href, { waitUntil: "load" });
        times.push(await tab.evaluate(() => {
            const t = performance.getEntriesByType("navigation")[0];
            return t.loadEventEnd - t.startTime;
        }));
        await tab.close();
    }
    return times;
});
times.sort((a, b) => a - b);
console.log(Math.round(times[Math.floor(times.length / 2)]));
