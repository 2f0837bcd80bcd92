// Headless Chromium for the add-page run of add_page_e2e.py.
//
//   node add_page_browser.js post <pages origin> <body file>
//     opens the program's start page, takes the server's token from its form and posts the
//     body to "/addpage" from that page (the header carries the token); prints the answer's
//     status and text as JSON.
//   node add_page_browser.js show <URL>
//     opens a page and prints its title and text as JSON.
const path = require("path");
const fs = require("fs");
const { chromium } = require(path.join(__dirname, "../../../.deps/node/node_modules/playwright-core"));

(async () => {
    const [mode, target, bodyFile] = process.argv.slice(2);
    const shell = "/usr/bin/chromium-headless-shell";
    const browser = await chromium.launch({
        executablePath: process.env.E2E_CHROMIUM || (fs.existsSync(shell) ? shell : "/usr/bin/chromium"),
        args: ["--no-sandbox", "--disable-gpu"],
    });
    try {
        const page = await browser.newPage();
        if (mode === "post") {
            await page.goto(target + "/", { waitUntil: "load" });
            const body = fs.readFileSync(bodyFile, "latin1");
            const answer = await page.evaluate(async (body) => {
                const input = document.querySelector('input[name="token"]');
                if (!input) return { status: 0, text: "no token on the start page" };
                const r = await fetch("/addpage", {
                    method: "POST",
                    headers: { "x-tarnwell-token": input.value, "Content-Type": "text/plain" },
                    body,
                });
                return { status: r.status, text: await r.text() };
            }, body);
            console.log(JSON.stringify(answer));
        } else if (mode === "show") {
            const r = await page.goto(target, { waitUntil: "load" });
            console.log(JSON.stringify({
                status: r ? r.status() : 0,
                title: await page.title(),
                text: await page.evaluate(() => document.body ? document.body.innerText : ""),
            }));
        } else {
            throw new Error("unknown mode " + mode);
        }
    } finally {
        await browser.close();
    }
})().catch((e) => {
    console.error(e);
    process.exit(2);
});
