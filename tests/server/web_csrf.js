// Opens pages that try every command of the local web server (by picture, style sheet, script,
// auto-submitted form, fetch, and by reading the confirm page to take its token) in headless
// Chromium, and waits until each page says it has tried all.
//
// usage: node web_csrf.js <page URL> ...
const path = require("path");
const fs = require("fs");
const { chromium } = require(path.join(__dirname, "../../.deps/node/node_modules/playwright-core"));

(async () => {
    const shell = "/usr/bin/chromium-headless-shell";
    const browser = await chromium.launch({
        executablePath: process.env.E2E_CHROMIUM || (fs.existsSync(shell) ? shell : "/usr/bin/chromium"),
        args: ["--no-sandbox", "--disable-gpu"],
    });
    const context = await browser.newContext();
    for (const url of process.argv.slice(2)) {
        const page = await context.newPage();
        const log = [];
        page.on("console", (m) => log.push(m.text()));
        await page.goto(url, { waitUntil: "load" });
        await page.waitForFunction(() => window.attacksDone === true, null, { timeout: 30000 });
        // The forms posted into frames: give their answers time to arrive.
        await page.waitForTimeout(1500);
        const stolen = await page.evaluate(() => window.stolenToken || "");
        console.log(`${url}: tried ${await page.evaluate(() => window.attempts)} commands; token read: ${stolen ? "YES" : "no"}`);
        for (const l of log.filter((l) => /token/i.test(l)).slice(0, 5)) console.log("  " + l);
        if (stolen) {
            await browser.close();
            process.exit(1);
        }
        await page.close();
    }
    await browser.close();
})().catch((e) => {
    console.error(e);
    process.exit(2);
});
