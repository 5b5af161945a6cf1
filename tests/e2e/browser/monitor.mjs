// The operator's monitor in headless Chromium: after a few requests to the blog, the requests
// statistics page (/qps) shows one row per path and method, with the monitor's own assets loaded.
// A screenshot of the page goes to the output directory.
//
// Environment: BLOG_BINARY, TAVRO_SOURCE_DIR, MONITOR_OUT, TAVRO_TEST_MYSQL_* (scripts/mariadb),
// CHROMIUM (default /usr/bin/chromium). Exit 77 (skipped) without a database server.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { blogBinary, freshOutputDir, launchChromium, requireDatabase, sourceDir } from './browser_run.mjs';
import { BlogProcess } from './blog_process.mjs';

requireDatabase();
const outDir = freshOutputDir('MONITOR_OUT', 'monitor-screenshots');

const blog = new BlogProcess({
  binary: blogBinary, sourceDir, monitor: true,
});
let browser;
let page;
const problems = [];

async function waitForMonitor() {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    try {
      if ((await fetch(`${blog.monitorUrl}/healthcheck`)).status < 500) return;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the monitor did not come up on ${blog.monitorUrl}`);
}

async function main() {
  await blog.start();
  await waitForMonitor();

  // Three paths, one of them twice and one with two methods: four rows. (GET /api/health is also
  // the start-up probe's, so /login is the one counted exactly.)
  const visits = [['GET', '/'], ['GET', '/login'], ['GET', '/login'], ['POST', '/api/health'], ['GET', '/api/health']];
  for (const [method, path] of visits) {
    const res = await fetch(blog.url + path, { method });
    assert.equal(res.status, 200, `${method} ${path}`);
  }

  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.setDefaultTimeout(15000);
  page.on('pageerror', (err) => problems.push(`script error: ${err.message}`));
  page.on('response', (res) => { if (res.status() >= 400) problems.push(`${res.status()} for ${res.url()}`); });
  page.on('request', (req) => {
    if (!req.url().startsWith(blog.monitorUrl)) problems.push(`request outside the monitor: ${req.url()}`);
  });

  const res = await page.goto(`${blog.monitorUrl}/qps`);
  assert.equal(res.status(), 200);
  await page.waitForLoadState('networkidle');
  const rows = page.locator('table tbody tr');
  await rows.first().waitFor();
  const texts = await rows.allInnerTexts();
  console.log(`rows on /qps:\n  ${texts.join('\n  ')}`);
  const row = (method, path) => texts.find((t) => t.split(/\s+/).includes(path) && t.includes(method));
  for (const [method, path] of [['GET', '/'], ['GET', '/api/health'], ['POST', '/api/health'], ['GET', '/login']]) {
    assert.ok(row(method, path), `a row for ${method} ${path}`);
  }
  assert.ok(texts.length >= 4, `at least four rows, got ${texts.length}`);
  // The /login row counts both requests.
  assert.equal(row('GET', '/login').split(/\t/)[2], '2', `two GET /login requests: ${row('GET', '/login')}`);
  // The monitor's own style sheet is applied (Bootstrap's striped table).
  const styled = await page.locator('table').first().evaluate((t) => getComputedStyle(t).borderCollapse);
  assert.equal(styled, 'collapse', 'Bootstrap styles the table');
  await page.screenshot({ path: join(outDir, 'qps.png'), fullPage: true });

  // The logo's text stays inside its box with the fonts this browser has.
  const logo = await page.goto(`${blog.monitorUrl}/assets/logo.svg`);
  assert.equal(logo.status(), 200);
  const fit = await page.evaluate(() => {
    const svg = document.documentElement;
    const text = svg.querySelector('text').getBBox();
    return { left: text.x, right: text.x + text.width, top: text.y, bottom: text.y + text.height,
             width: svg.viewBox.baseVal.width, height: svg.viewBox.baseVal.height };
  });
  assert.ok(fit.left >= 0 && fit.right <= fit.width && fit.top >= 0 && fit.bottom <= fit.height,
            `logo text inside its box: ${JSON.stringify(fit)}`);
  assert.deepEqual(problems, [], 'no script errors, missing assets or outside requests');
}

let failed = false;
try {
  await main();
  console.log(`monitor page passed; screenshot in ${outDir}`);
} catch (err) {
  failed = true;
  console.error(`monitor FAILED: ${err.stack || err}`);
  if (page) await page.screenshot({ path: join(outDir, 'failure.png'), fullPage: true }).catch(() => {});
  if (problems.length) console.error(`also seen:\n  ${problems.join('\n  ')}`);
  const log = blog.log();
  if (log) console.error(`--- blog output (last 4000 characters) ---\n${log.slice(-4000)}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  await blog.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
