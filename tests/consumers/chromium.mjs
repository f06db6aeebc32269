// Debian's Chromium, headless, as the map's checks open it: found as ZORVANE_CHROMIUM or
// on PATH, with a fresh profile, nothing fetched or updated behind the page's back, and
// without the sandbox only when running as root (which it refuses to sandbox).
import { accessSync, constants, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";

import puppeteer from "puppeteer-core";

export function chromiumPath() {
    if (process.env.ZORVANE_CHROMIUM) return process.env.ZORVANE_CHROMIUM;
    for (const dir of (process.env.PATH || "").split(delimiter)) {
        for (const name of ["chromium", "chromium-browser"]) {
            try {
                accessSync(join(dir, name), constants.X_OK);
                return join(dir, name);
            } catch {
                // not in this directory
            }
        }
    }
    throw new Error("no chromium on PATH (or set ZORVANE_CHROMIUM)");
}

// Runs `use(browser)` and closes the browser and removes its profile after.
export async function withChromium(use) {
    const profile = mkdtempSync(join(tmpdir(), "zorvane-chromium-"));
    const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync"];
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    // The driver names the fresh profile with --user-data-dir.
    const browser = await puppeteer.launch({ executablePath: chromiumPath(), args, headless: true, userDataDir: profile });
    try {
        return await use(browser);
    } finally {
        await browser.close();
        rmSync(profile, { recursive: true, force: true });
    }
}
