// Opens saved pages through the program's local web server in headless Chromium, whose network
// reaches the server's port and nothing else, and reports every request that failed, was
// answered with an error status or went elsewhere. A video page is then played and sought, and
// the seek must have been answered with part of the file (206).
//
// usage: node web_browse_server.js <server origin> <list of page paths> [video page path]
//   the list holds one path per line, already escaped for a URL, below the origin
const path = require("path");
const fs = require("fs");
const os = require("os");
const { chromium } = require(path.join(__dirname, "../../.deps/node/node_modules/playwright-core"));

const origin = process.argv[2].replace(/\/$/, "");
const list = fs.readFileSync(process.argv[3], "utf8").split("\n").filter((l) => l);
const videoPage = process.argv[4];
const port = new URL(origin).port;

(async () => {
    const shell = "/usr/bin/chromium-headless-shell";
    const browser = await chromium.launch({
        executablePath: process.env.E2E_CHROMIUM || (fs.existsSync(shell) ? shell : "/usr/bin/chromium"),
        args: [
            "--no-sandbox",
            "--disable-gpu",
            // Every request that is not for the server goes to a proxy that is not there.
            "--proxy-server=http://127.0.0.1:9",
            `--proxy-bypass-list=<-loopback>;127.0.0.1:${port};localhost:${port}`,
        ],
    });
    const context = await browser.newContext();
    // A busy test machine lays out the 3 MB index page of a manual slowly (over 30 s seen on two
    // cores); this check is about what fails, not how fast, so a page gets minutes (the caller
    // bounds the run).
    context.setDefaultNavigationTimeout(Number(process.env.E2E_PAGE_TIMEOUT_MS) || 240000);
    context.setDefaultTimeout(Number(process.env.E2E_PAGE_TIMEOUT_MS) || 240000);
    const failures = [];
    const ours = (url) => url.startsWith(origin + "/") || url.startsWith(`http://localhost:${port}/`);
    let next = 0;
    // Chromium gives up on loads under way when the machine's network interfaces change (other
    // programs on a shared machine make and remove them); such a page is opened again.
    const networkChanged = (text) => /ERR_NETWORK_CHANGED/.test(text);
    async function worker() {
        const page = await context.newPage();
        let current = "";
        let pageFailures = [];
        page.on("request", (req) => {
            const url = req.url();
            if (!/^(data|about|blob):/.test(url) && !ours(url)) pageFailures.push(`${current}: request outside the server ${url}`);
        });
        page.on("requestfailed", (req) => {
            const error = req.failure() && req.failure().errorText;
            // A load still under way when the tab moves on is aborted; a redirect stub's own
            // navigation is cut off by the next page.
            if (error === "net::ERR_ABORTED" || req.isNavigationRequest()) return;
            pageFailures.push(`${current}: ${req.url()} (${error})`);
        });
        page.on("response", (res) => {
            if (res.status() >= 400) pageFailures.push(`${current}: ${res.url()} answered ${res.status()}`);
        });
        page.on("console", (msg) => {
            if (msg.type() === "error" && /Refused to (apply|execute)|Did not parse stylesheet/.test(msg.text()))
                pageFailures.push(`${current}: ${msg.text()}`);
        });
        while (next < list.length) {
            current = list[next++];
            for (let attempt = 1; ; ++attempt) {
                try {
                    await page.goto(origin + "/" + current, { waitUntil: "load" });
                } catch (e) {
                    if (!/interrupted by another navigation/.test(String(e))) pageFailures.push(`${current}: ${e}`);
                    await page.waitForLoadState("load").catch(() => {});
                }
                if (attempt < 3 && pageFailures.some(networkChanged)) {
                    console.log(`network change while opening ${current}: opened again`);
                    pageFailures = [];
                    continue;
                }
                failures.push(...pageFailures);
                pageFailures = [];
                break;
            }
        }
        await page.close();
        failures.push(...pageFailures);
    }
    const tabs = Number(process.env.E2E_TABS) || Math.max(4, os.availableParallelism() + 2);
    await Promise.all(Array.from({ length: tabs }, worker));

    if (videoPage) {
        const page = await context.newPage();
        const statuses = [];
        page.on("response", (res) => {
            if (/\.webm$/.test(res.url())) statuses.push(res.status());
        });
        await page.goto(origin + "/" + videoPage, { waitUntil: "load" });
        const seeked = await page.evaluate(async () => {
            const v = document.querySelector("video");
            v.muted = true;
            await new Promise((ok) => (v.readyState >= 1 ? ok() : v.addEventListener("loadedmetadata", ok)));
            const done = new Promise((ok) => v.addEventListener("seeked", () => ok(true)));
            v.currentTime = v.duration * 0.8;
            return Promise.race([done, new Promise((ok) => setTimeout(() => ok(false), 20000))]);
        });
        if (!seeked) failures.push(`${videoPage}: the video did not seek`);
        if (!statuses.includes(206)) failures.push(`${videoPage}: no part of the video was asked for (${statuses})`);
        console.log(`video answers: ${statuses.join(" ")}`);
        await page.close();
    }
    await browser.close();
    for (const f of failures.slice(0, 40)) console.log("FAILED:", f);
    console.log(`pages opened through the server: ${list.length}, failures: ${failures.length}`);
    process.exit(failures.length ? 1 : 0);
})().catch((e) => {
    console.error(e);
    process.exit(2);
});
