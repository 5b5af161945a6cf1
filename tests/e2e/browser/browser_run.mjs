// What every browser test starts with: the skip without a database server, the source tree and
// the blog binary, an emptied directory for its screenshots, and Debian's Chromium launched
// headless.
import { mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

// The exit status ctest counts as skipped.
export const SKIP = 77;

// Ends the run as skipped when scripts/mariadb's variables are not set.
export function requireDatabase() {
  if (!process.env.TAVRO_TEST_MYSQL_PORT) {
    console.log('SKIP: no MariaDB server (run scripts/test)');
    process.exit(SKIP);
  }
}

// The source tree: TAVRO_SOURCE_DIR, else the working directory.
export const sourceDir = resolve(process.env.TAVRO_SOURCE_DIR || '.');
// The blog under test: BLOG_BINARY, else the Debug build of the source tree.
export const blogBinary = process.env.BLOG_BINARY || join(sourceDir, 'build/debug/blog');

// The directory named by the environment variable `name` (else `fallback`), emptied and created.
export function freshOutputDir(name, fallback) {
  const dir = resolve(process.env[name] || fallback);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Chromium from CHROMIUM (default /usr/bin/chromium), headless and quiet on the network.
// Playwright gives every launch a fresh temporary profile directory.
export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}
