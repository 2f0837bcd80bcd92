// Browses a live site through the program's local web server used as the browser's proxy, and
// prints, for each address, the status, whether the head said Transfer-Encoding, and the text.
//
// usage: node web_relay.js <proxy port> <URL> ... [--post=<URL>:<body>]
const path = require("path");
const fs = require("fs");
const { chromium } = require(path.join(__dirname, "../../.deps/node/node_modules/playwright-core"));

const port = process.argv[2];
const urls = process.argv.slice(3).filter((a) => !a.startsWith("--post="));
const posts = process.argv.slice(3).filter((a) => a.startsWith("--post=")).map((a) => a.slice(7));

(async () => {
    const shell = "/usr/bin/chromium-headless-shell";
    const browser = await chromium.launch({
        executablePath: process.env.E2E_CHROMIUM || (fs.existsSync(shell) ? shell : "/usr/bin/chromium"),
        args: [
            "--no-sandbox",
            "--disable-gpu",
            `--proxy-server=http://127.0.0.1:${port}`,
            // Loopback addresses go through the proxy too.
            "--proxy-bypass-list=<-loopback>",
        ],
    });
    const page = await browser.newPage();
    const results = [];
    for (const url of urls) {
        const res = await page.goto(url, { waitUntil: "load" });
        const headers = res ? await res.allHeaders() : {};
        const text = res ? (await res.body()).toString("latin1") : "";
        results.push({ url, status: res ? res.status() : 0, chunked: "transfer-encoding" in headers, text });
    }
    for (const p of posts) {
        const at = p.lastIndexOf(":");
        const url = p.slice(0, at), body = p.slice(at + 1);
        // A form posted from a page of the same site.
        await page.goto(new URL("/site/index.html", url).href, { waitUntil: "load" });
        const text = await page.evaluate(async ([u, b]) => {
            const r = await fetch(u, { method: "POST", headers: { "Content-Type": "application/x-www-form-urlencoded" }, body: b });
            return r.status + " " + (await r.text());
        }, [url, body]);
        results.push({ url, status: Number(text.split(" ")[0]), chunked: false, text: text.slice(4) });
    }
    console.log(JSON.stringify(results));
    await browser.close();
})().catch((e) => {
    console.error(e);
    process.exit(2);
});
