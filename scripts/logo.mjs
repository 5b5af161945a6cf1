// Draws static/img/logo.png (128 px, transparent corners) from static/img/logo.svg in headless
// Chromium. Run by hand after changing the SVG: node scripts/logo.mjs
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const svg = readFileSync(join(root, 'static/img/logo.svg'), 'utf8');
// Each launch runs on a fresh temporary profile directory of its own.
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const page = await browser.newPage({ viewport: { width: 128, height: 128 } });
await page.setContent(`<style>html,body{margin:0;background:transparent}svg{width:128px;height:128px;display:block}</style>${svg}`);
await page.screenshot({ path: join(root, 'static/img/logo.png'), omitBackground: true });
await browser.close();
