// Opens every saved page of a download folder from file:// in headless Chromium with the
// network blocked, and reports each sub-resource that fails to load.
//
// usage: node browse_offline.js <download folder> [--require=<path part>:<suffix> ...]
//                                [--expect=<path part>:<suffix> ...] [allowed-missing-suffix ...]
// --require: every page whose path holds <path part> must load a file whose name ends with
// <suffix> (an image named by a style sheet is fetched only when the sheet was applied);
// --expect: the same, reported as PENDING instead of failing.
const path = require("path");
const fs = require("fs");
const os = require("os");
const { chromium } = require(path.join(__dirname, "../../.deps/node/node_modules/playwright-core"));

const root = path.resolve(process.argv[2]);
const extra = process.argv.slice(3);
const required = extra.filter((a) => /^--(require|expect)=/.test(a)).map((a) => {
    const spec = a.slice(a.indexOf("=") + 1);
    const colon = spec.indexOf(":");
    return { part: spec.slice(0, colon), suffix: spec.slice(colon + 1), strict: a.startsWith("--require=") };
});
const allowed = extra.filter((a) => !/^--(require|expect)=/.test(a));
const unmet = new Map();  // suffix -> pages that did not load it (--expect)

function pages(dir, out) {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, e.name);
        if (e.isDirectory()) pages(full, out);
        else if (/\.html?$/i.test(e.name)) out.push(full);
    }
    return out;
}

function savedFileExists(url) {
    try {
        const file = decodeURIComponent(new URL(url).pathname);
        return fs.statSync(file).isFile();
    } catch (e) {
        return false;
    }
}

(async () => {
    // The headless shell is the same engine without the browser's window layer, and much cheaper
    // per page; the full browser serves where the shell is not installed.
    const shell = "/usr/bin/chromium-headless-shell";
    const browser = await chromium.launch({
        executablePath: process.env.E2E_CHROMIUM || (fs.existsSync(shell) ? shell : "/usr/bin/chromium"),
        args: ["--no-sandbox", "--allow-file-access-from-files", "--disable-gpu"],
    });
    // Offline: any request to the network fails; it is counted when it is made. (No request
    // interception: routing every file:// load through this process is many times slower.)
    const context = await browser.newContext({ offline: true });
    const failures = [];
    const pending = [];
    // A few tabs at once; each reports failures under the page it is opening.
    const list = pages(root, []);
    let next = 0;
    async function worker() {
        const page = await context.newPage();
        // A busy test machine lays out a 3 MB index page slowly; what this check measures is
        // which resources fail, not how fast, so a page gets minutes (the caller bounds the run).
        page.setDefaultNavigationTimeout(Number(process.env.E2E_PAGE_TIMEOUT_MS) || 240000);
        page.setDefaultTimeout(Number(process.env.E2E_PAGE_TIMEOUT_MS) || 240000);
        let current = "";
        let finished = new Set();
        let started = new Set();
        page.on("request", (req) => {
            const url = req.url();
            if (!/^(file|data|about|blob):/.test(url)) failures.push(`${current}: network request ${url}`);
            else if (url.startsWith("file://")) started.add(decodeURIComponent(url));
        });
        page.on("requestfinished", (req) => {
            if (req.url().startsWith("file://")) finished.add(decodeURIComponent(req.url()));
        });
        page.on("requestfailed", (req) => {
            const url = req.url();
            if (!url.startsWith("file://")) return;  // counted by the route
            // A redirect stub's own navigation is cut off by the next page; not a sub-resource.
            if (req.isNavigationRequest()) return;
            // A load still under way when the tab moves on (the favicon comes after "load") is
            // aborted; that is no failure when the file is there.
            const error = req.failure() && req.failure().errorText;
            if (error === "net::ERR_ABORTED" && savedFileExists(url)) return;
            const entry = `${current}: ${url} (${req.failure() && req.failure().errorText})`;
            if (allowed.some((s) => url.endsWith(s))) pending.push(entry);
            else failures.push(entry);
        });
        // A style sheet or script refused for its type counts as not loaded.
        page.on("console", (msg) => {
            if (msg.type() === "error" && /Refused to (apply|execute)|Did not parse stylesheet/.test(msg.text()))
                failures.push(`${current}: ${msg.text()}`);
        });
        while (next < list.length) {
            current = list[next++];
            finished = new Set();
            started = new Set();
            try {
                await page.goto("file://" + current, { waitUntil: "load" });
            } catch (e) {
                // A redirect stub (a refresh after 0 seconds) may move on before its own load.
                if (!/interrupted by another navigation/.test(String(e))) throw e;
                await page.waitForLoadState("load").catch(() => {});
            }
            for (const r of required) {
                if (!current.includes(r.part)) continue;
                // A sheet's images are requested during the page's load; a short grace only for
                // one that was asked for and is still under way.
                const loaded = () => [...finished].some((u) => u.endsWith(r.suffix));
                const asked = () => [...started].some((u) => u.endsWith(r.suffix));
                for (let i = 0; i < 4 && !loaded() && asked(); i++) await page.waitForTimeout(25);
                if (loaded()) continue;
                if (r.strict) failures.push(`${current}: ${r.suffix} was not loaded`);
                else unmet.set(r.suffix, (unmet.get(r.suffix) || 0) + 1);
            }
        }
        await page.close();
    }
    // One tab per core and a few more: a tab spends much of each page waiting on the browser.
    const tabs = Number(process.env.E2E_TABS) || Math.max(4, os.availableParallelism() + 2);
    await Promise.all(Array.from({ length: tabs }, worker));
    await browser.close();
    for (const p of pending) console.log("PENDING:", p);
    for (const [suffix, n] of unmet) console.log(`PENDING: ${n} pages did not load ${suffix}`);
    for (const f of failures.slice(0, 40)) console.log("FAILED:", f);
    console.log(`pages opened: ${list.length}, failed requests: ${failures.length}`);
    process.exit(failures.length ? 1 : 0);
})().catch((e) => {
    console.error(e);
    process.exit(2);
});
