// Opens a saved page from file:// in headless Chromium with the network blocked and checks that
// it holds a <video> whose source is a local file that loads (readyState >= 1), with no failed
// request.
//
// usage: node play_saved.js <saved page>
const path = require("path");
const fs = require("fs");
const { chromium } = require(path.join(__dirname, "../../.deps/node/node_modules/playwright-core"));

(async () => {
    const file = path.resolve(process.argv[2]);
    // The headless shell plays the same media as the full browser at a fraction of its start-up.
    const shell = "/usr/bin/chromium-headless-shell";
    const browser = await chromium.launch({
        executablePath: process.env.E2E_CHROMIUM || (fs.existsSync(shell) ? shell : "/usr/bin/chromium"),
        args: ["--no-sandbox", "--allow-file-access-from-files", "--autoplay-policy=no-user-gesture-required", "--disable-gpu"],
    });
    const context = await browser.newContext({ offline: true });
    const failures = [];
    await context.route("**/*", (route) => {
        const url = route.request().url();
        if (url.startsWith("file://")) return route.continue();
        failures.push(`network request ${url}`);
        return route.abort();
    });
    const page = await context.newPage();
    page.on("requestfailed", (req) => failures.push(`${req.url()} (${req.failure() && req.failure().errorText})`));
    await page.goto("file://" + file);
    let state;
    try {
        await page.waitForFunction(() => {
            const v = document.querySelector("video");
            return v && (v.readyState >= 1 || v.error);
        }, null, { timeout: 15000 });
    } catch (e) {
        failures.push("the video did not load within 15 s");
    }
    state = await page.evaluate(() => {
        const v = document.querySelector("video");
        if (!v) return null;
        return {
            src: v.currentSrc || v.src,
            readyState: v.readyState,
            error: v.error ? v.error.code + " " + v.error.message : "",
            after: !!document.getElementById("after") && document.getElementById("after").offsetHeight > 0,
        };
    });
    await browser.close();
    if (!state) failures.push("no <video> element");
    else {
        console.log(JSON.stringify(state));
        if (!state.src.startsWith("file://")) failures.push(`the video's source is not a local file: ${state.src}`);
        if (state.readyState < 1) failures.push(`readyState ${state.readyState} ${state.error}`);
        if (!state.after) failures.push("the text after the player is not shown");
    }
    if (failures.length) {
        for (const f of failures) console.error("FAIL: " + f);
        process.exit(1);
    }
})().catch((e) => {
    console.error("FAIL: " + e);
    process.exit(1);
});
