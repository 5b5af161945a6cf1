// The writer's journey in headless Chromium against the real blog on a real MariaDB: log in,
// create a catalog with an image, write an article with the live preview and an uploaded image,
// read it on the public pages, edit it, delete it, log out. Every page visited is saved as a
// screenshot (1280 px wide, public pages also 390 px) in the output directory.
//
// Environment: BLOG_BINARY, TAVRO_SOURCE_DIR, JOURNEY_OUT, TAVRO_TEST_MYSQL_* (scripts/mariadb),
// CHROMIUM (default /usr/bin/chromium). Exit 77 (skipped) without a database server.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { blogBinary, freshOutputDir, launchChromium, requireDatabase, sourceDir } from './browser_run.mjs';
import { BlogProcess, ROOT_NAME, ROOT_PASS } from './blog_process.mjs';

requireDatabase();
const outDir = freshOutputDir('JOURNEY_OUT', 'journey-screenshots');

const blog = new BlogProcess({ binary: blogBinary, sourceDir });
let browser;
let lastPage;
let shot = 0;
const problems = [];

async function snap(page, name) {
  const file = join(outDir, `${String(++shot).padStart(2, '0')}-${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

function step(text) {
  console.log(`- ${text}`);
}

// A small PNG drawn by the browser itself, so the upload is a real image.
async function makePng(page, label, colour) {
  const png = await page.evaluate(([label, colour]) => {
    const c = document.createElement('canvas');
    c.width = 480;
    c.height = 270;
    const g = c.getContext('2d');
    const grad = g.createLinearGradient(0, 0, 480, 270);
    grad.addColorStop(0, colour);
    grad.addColorStop(1, '#f2c14e');
    g.fillStyle = grad;
    g.fillRect(0, 0, 480, 270);
    g.fillStyle = '#fff';
    g.font = 'bold 40px sans-serif';
    g.fillText(label, 30, 150);
    return c.toDataURL('image/png').split(',')[1];
  }, [label, colour]);
  return Buffer.from(png, 'base64');
}

async function imageLoaded(locator) {
  return locator.evaluate((img) => img.complete && img.naturalWidth > 0);
}

// Whether the element lies wholly inside the window.
async function inView(locator) {
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  });
}

function watch(page) {
  page.on('pageerror', (err) => problems.push(`script error on ${page.url()}: ${err.message}`));
  page.on('response', (res) => {
    const url = new URL(res.url());
    if (url.pathname.startsWith('/static/') && res.status() >= 400) problems.push(`${res.status()} for ${url.pathname}`);
  });
}

async function main() {
  await blog.start();
  const base = blog.url;
  step(`blog on ${base}, working directory ${blog.workdir}`);

  browser = await launchChromium();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, baseURL: base });
  const page = await context.newPage();
  lastPage = page;
  watch(page);
  page.setDefaultTimeout(15000);

  // ---- A visitor: empty home, the notice, the login wall
  step('empty home page with the site notice');
  await page.goto('/');
  await assert.doesNotReject(page.getByText('Nothing has been published yet.').waitFor());
  assert.match(await page.locator('.notice').innerText(), /browser journey is running/);
  assert.ok(await imageLoaded(page.locator('.brand img')), 'the logo loads');
  await snap(page, 'home-empty');

  step('the administration sends a visitor to the login page');
  await page.goto('/me');
  assert.equal(new URL(page.url()).pathname, '/login');

  step('a wrong password is refused on the page');
  await page.fill('#name', ROOT_NAME);
  await page.fill('#password', 'not the password');
  await page.click('button[type=submit]');
  await page.locator('.status.error', { hasText: 'Password is incorrect' }).waitFor();
  await snap(page, 'login-refused');

  step('log in');
  await page.fill('#password', ROOT_PASS);
  await Promise.all([page.waitForURL('**/me'), page.click('button[type=submit]')]);
  const cookies = Object.fromEntries((await context.cookies()).map((c) => [c.name, c]));
  assert.equal(cookies.bb_name?.value, ROOT_NAME);
  assert.match(cookies.bb_password?.value || '', /^[0-9a-f]{96}$/);
  await page.getByRole('heading', { name: `Hello, ${ROOT_NAME}` }).waitFor();
  await snap(page, 'dashboard');

  // ---- A catalog with a cover image
  step('create a catalog with an image');
  await page.getByRole('link', { name: 'New catalog' }).first().click();
  await page.waitForURL('**/me/catalog/add');
  await page.fill('#name', 'Field notes');
  await page.fill('#ident', 'field-notes');
  await page.fill('#resume', 'Things seen and written down on the way.');
  await page.fill('#display_order', '5');
  await page.setInputFiles('#img', { name: 'cover.png', mimeType: 'image/png', buffer: await makePng(page, 'Field notes', '#0a6660') });
  await snap(page, 'catalog-add');
  await Promise.all([page.waitForURL('**/catalog/field-notes'), page.click('button[type=submit]')]);
  const cover = page.locator('.catalog-header img');
  assert.match(await cover.getAttribute('src'), /^\/static\/uploads\/usercontents\/catalogs\/field-notes_\d+\.png$/);
  assert.ok(await imageLoaded(cover), 'the catalog image is served');
  await page.getByText('No articles here yet.').waitFor();
  await snap(page, 'catalog-empty');

  // ---- An article with preview, upload and a browser-kept draft
  step('write an article with the live preview and an uploaded image');
  await page.goto('/me/article/add');
  const catalogId = blog.query("SELECT id FROM bb_catalog WHERE ident = 'field-notes'");
  await page.fill('#title', 'A walk along the canal');
  await page.fill('#ident', 'canal-walk');
  await page.fill('#keywords', 'walking, water');
  await page.selectOption('#catalog_id', catalogId);
  await page.selectOption('#status', '1');
  const markdown = [
    'The towpath starts behind the old mill. Maps of the route are at https://example.org/canal-map.',
    '',
    '## What we carried',
    '',
    '- a flask of tea',
    '- the notebook',
    '',
    '```cpp',
    'int steps = 0;',
    'while (walking) ++steps;  // count them',
    '```',
    '',
    '| Lock | Rise |',
    '|:-----|-----:|',
    '| Mill | 2 m |',
    '| Weir |',
    '',
  ].join('\n');
  await page.fill('#content', markdown);
  const preview = page.locator('[data-preview]');
  await preview.locator('h2', { hasText: 'What we carried' }).waitFor();
  await preview.locator('pre[lang="cpp"] code.hljs span').first().waitFor();
  await page.locator('[data-draft-status]', { hasText: 'Draft saved' }).waitFor();
  const kept = JSON.parse(await page.evaluate(() => localStorage.getItem('post/new')));
  assert.equal(kept.title, 'A walk along the canal');
  assert.match(kept.content, /towpath/);

  await page.locator('#content').evaluate((t) => t.setSelectionRange(t.value.length, t.value.length));
  await page.setInputFiles('[data-upload-image]', { name: 'canal photo.png', mimeType: 'image/png', buffer: await makePng(page, 'Canal', '#2a6fdb') });
  await page.waitForFunction(() => /!\[canal photo\]\(\/static\/uploads\/usercontents\/editor\/[^)]+\.png\)/.test(document.querySelector('#content').value));
  const previewImage = preview.locator('img[alt="canal photo"]');
  await previewImage.waitFor();
  await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await previewImage.elementHandle());
  await snap(page, 'article-editor');

  step('save it; the server clears the browser draft');
  await Promise.all([page.waitForURL('**/catalog/field-notes'), page.click('form.article-form button[type=submit]')]);
  assert.equal(await page.evaluate(() => localStorage.getItem('post/new')), null);
  const listed = page.locator('.post-list a', { hasText: 'A walk along the canal' });
  await listed.waitFor();
  assert.match(await page.locator('.post-list .meta').first().innerText(), /walking, water/);
  await snap(page, 'catalog-list');

  step('with older articles the list pages through the paginator window');
  const older = [];
  for (let n = 1; n <= 11; n++) {
    older.push(`INSERT INTO bb_blog_content (content) VALUES ('Older note ${n}.');`,
      `INSERT INTO bb_blog (ident, title, keywords, catalog_id, blog_content_id, blog_content_last_update, type, status, views, created)
       VALUES ('older-${n}', 'Older note ${n}', '', ${catalogId}, LAST_INSERT_ID(), 0, 0, 1, 0, NOW() - INTERVAL ${n} DAY);`);
  }
  blog.query(older.join('\n'));
  await page.reload();
  const pager = page.locator('nav.pager');
  assert.equal(await pager.locator('[aria-current="page"]').innerText(), '1');
  assert.equal(await page.locator('.post-list li').count(), 10);
  await Promise.all([page.waitForURL('**/catalog/field-notes?p=2'), pager.getByRole('link', { name: 'Older →' }).click()]);
  assert.equal(await page.locator('nav.pager [aria-current="page"]').innerText(), '2');
  assert.deepEqual(await page.locator('.post-list h2').allInnerTexts(), ['Older note 10', 'Older note 11']);
  await snap(page, 'catalog-page-2');
  await Promise.all([page.waitForURL(/\/catalog\/field-notes$/), page.locator('nav.pager a[rel="prev"]').click()]);

  // ---- The public pages
  step('read the article');
  await Promise.all([page.waitForURL('**/article/canal-walk'), listed.click()]);
  await page.getByRole('heading', { level: 1, name: 'A walk along the canal' }).waitFor();
  await page.locator('.prose h2', { hasText: 'What we carried' }).waitFor();
  await page.locator('.prose pre[lang="cpp"] code.hljs span').first().waitFor();
  assert.match(await page.locator('.prose pre[lang="cpp"] code').innerText(), /while \(walking\) \+\+steps;/);
  // The table: header cells are td too, the separator row sets the alignment, a short row is filled.
  const table = page.locator('.prose table');
  assert.deepEqual(await table.locator('thead td').allInnerTexts(), ['Lock', 'Rise']);
  assert.deepEqual(await table.locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].map((c) => [c.textContent, c.getAttribute('align')]))),
    [[['Mill', 'left'], ['2 m', 'right']], [['Weir', 'left'], ['', 'right']]]);
  // The bare address is a link without the sentence's closing period.
  const mapLink = page.locator('.prose a', { hasText: 'https://example.org/canal-map' });
  assert.equal(await mapLink.getAttribute('href'), 'https://example.org/canal-map');
  // (a locator given as `has` is matched inside each paragraph, so it names only the link)
  const mapParagraph = page.locator('.prose p', { has: page.locator('a[href="https://example.org/canal-map"]') });
  assert.match(await mapParagraph.innerText(), /canal-map\.$/);
  assert.ok(await imageLoaded(page.locator('.prose img[alt="canal photo"]')), 'the uploaded image shows in the article');
  assert.match(await page.locator('.post-header .meta').innerText(), /Field notes · 1 view\b/);
  assert.equal(await page.title(), 'A walk along the canal · Journey Blog');
  await snap(page, 'article');

  step('its keywords are tag pills that lead to the tag\'s page and feed');
  assert.deepEqual(await page.locator('.post-header .tags a.tag').allInnerTexts(), ['walking', 'water']);
  await Promise.all([page.waitForURL('**/tag/water'), page.locator('.post-header a.tag', { hasText: 'water' }).click()]);
  await page.getByRole('heading', { level: 1, name: 'water' }).waitFor();
  assert.match(await page.locator('.tag-header').innerText(), /1 article\b/);
  assert.deepEqual(await page.locator('.post-list h2').allInnerTexts(), ['A walk along the canal']);
  assert.equal(await page.locator('link[rel="alternate"][href="/tag/water/feed.xml"]').count(), 1);
  await snap(page, 'tag-page');
  await Promise.all([page.waitForURL('**/article/canal-walk'), page.locator('.post-list a', { hasText: 'A walk along the canal' }).click()]);
  await page.getByRole('heading', { level: 1, name: 'A walk along the canal' }).waitFor();

  step('the header\'s search box finds the article by a word of its text, the words marked');
  await page.fill('#search-q', 'towpath');
  await Promise.all([page.waitForURL(/\/search\?q=towpath/), page.press('#search-q', 'Enter')]);
  assert.deepEqual(await page.locator('.search-page .post-list h2').allInnerTexts(), ['A walk along the canal']);
  assert.deepEqual(await page.locator('.search-page .snippet mark').allInnerTexts(), ['towpath']);
  assert.equal(await page.inputValue('#search-q'), 'towpath', 'the query stays in the field');
  await snap(page, 'search-results');
  await page.fill('#search-q', 'zeppelin');
  await Promise.all([page.waitForURL(/\/search\?q=zeppelin/), page.press('#search-q', 'Enter')]);
  assert.match(await page.locator('.search-page .empty').innerText(), /No articles found for “zeppelin”/);
  assert.equal(await page.inputValue('#search-q'), 'zeppelin');
  await snap(page, 'search-none');
  await page.goto('/article/canal-walk');

  step('an article with one heading has no table of contents; one with several gets it, built in the browser');
  assert.equal(await page.locator('.toc').count(), 0);
  assert.match(await page.locator('.post-header .reading-time').innerText(), /^1 min read$/);
  const longRead = [
    'Notes from three days on the water.',
    '',
    '## Day one: the mill',
    '',
    Array(400).fill('paddle').join(' '),
    '',
    '### Locks & weirs',
    '',
    '```cpp',
    'int locks = 3;',
    '```',
    '',
    '## Day two',
    '',
    '## Day two',
    '',
    '## 第三天',
    '',
    'The end.',
  ].join('\n');
  blog.query(`INSERT INTO bb_blog_content (content) VALUES ('${longRead.replace(/\\/g, '\\\\').replace(/'/g, "''")}');
    INSERT INTO bb_blog (ident, title, keywords, catalog_id, blog_content_id, blog_content_last_update, type, status, views, created)
    VALUES ('long-read', 'Three days on the canal', '', ${catalogId}, LAST_INSERT_ID(), 0, 0, 1, 0, NOW());`);
  // What the server sends: headings without identifiers and no contents list.
  const served = await (await page.request.get('/article/long-read')).text();
  assert.match(served, /<h2>Day one: the mill<\/h2>/);
  assert.doesNotMatch(served, /<h[1-6][^>]*\sid=/);
  assert.doesNotMatch(served, /class="toc"/);
  await page.goto('/article/long-read');
  const toc = page.locator('nav.toc');
  await toc.waitFor();
  assert.equal(await page.locator('.post-header .reading-time').innerText(), '2 min read');
  const entries = await toc.locator('li a').evaluateAll((links) => links.map((a) => [a.textContent, a.getAttribute('href'), a.parentElement.className]));
  assert.deepEqual(entries, [
    ['Day one: the mill', '#day-one-the-mill', 'toc-level-1'],
    ['Locks & weirs', '#locks-weirs', 'toc-level-2'],
    ['Day two', '#day-two', 'toc-level-1'],
    ['Day two', '#day-two-2', 'toc-level-1'],
    ['第三天', '#' + encodeURIComponent('第三天'), 'toc-level-1'],
  ]);
  const ids = await page.locator('.prose :is(h2, h3)').evaluateAll((hs) => hs.map((h) => h.id));
  assert.deepEqual(ids, ['day-one-the-mill', 'locks-weirs', 'day-two', 'day-two-2', '第三天']);
  await toc.getByRole('link', { name: 'Locks & weirs' }).click();
  await page.waitForURL('**/article/long-read#locks-weirs');
  assert.ok(await inView(page.locator('#locks-weirs')), 'the section scrolls into view');
  await page.locator('.prose pre[lang="cpp"] code.hljs span').first().waitFor();
  await snap(page, 'article-contents');

  step('a section address opened directly lands on its section');
  const direct = await context.newPage();
  watch(direct);
  await direct.goto('/article/long-read#day-two-2');
  await direct.locator('nav.toc').waitFor();
  assert.ok(await direct.evaluate(() => window.scrollY > 0), 'the page scrolled');
  assert.ok(await inView(direct.locator('#day-two-2')), 'the section of the address is in view');
  await direct.close();

  step('the reader\'s dark setting gives the dark theme and the highlighter\'s dark style; light stays light');
  const schemes = {};
  for (const colorScheme of ['dark', 'light']) {
    const themed = await browser.newContext({ viewport: { width: 1280, height: 800 }, baseURL: base, colorScheme });
    const reader = await themed.newPage();
    watch(reader);
    await reader.goto('/article/long-read');
    const keyword = reader.locator('.prose pre[lang="cpp"] code.hljs .hljs-type, .prose pre[lang="cpp"] code.hljs .hljs-keyword').first();
    await keyword.waitFor();
    await reader.waitForLoadState('networkidle');
    schemes[colorScheme] = await reader.evaluate(() => {
      const luminance = (colour) => {
        const [r, g, b] = colour.match(/\d+(\.\d+)?/g).map(Number);
        return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
      };
      const keyword = document.querySelector('.prose code.hljs .hljs-type, .prose code.hljs .hljs-keyword');
      return {
        page: luminance(getComputedStyle(document.body).backgroundColor),
        text: luminance(getComputedStyle(document.body).color),
        code: luminance(getComputedStyle(document.querySelector('.prose pre[lang]')).backgroundColor),
        keyword: getComputedStyle(keyword).color,
        toc: luminance(getComputedStyle(document.querySelector('.toc')).backgroundColor),
      };
    });
    await snap(reader, `article-${colorScheme}`);
    await themed.close();
  }
  const { dark, light } = schemes;
  assert.ok(dark.page < 0.15 && dark.text > 0.8, `dark page: ${JSON.stringify(dark)}`);
  assert.ok(light.page > 0.9 && light.text < 0.2, `light page: ${JSON.stringify(light)}`);
  assert.ok(dark.code < 0.2 && dark.toc < 0.2 && light.code > 0.8 && light.toc > 0.8, JSON.stringify(schemes));
  // The highlighter's own palettes: its dark style's keyword red, its light style's.
  assert.equal(dark.keyword, 'rgb(255, 123, 114)');
  assert.equal(light.keyword, 'rgb(215, 58, 73)');

  step('the home page shows the catalog card with its image');
  await page.goto('/');
  const card = page.locator('.card', { hasText: 'Field notes' });
  await card.waitFor();
  assert.ok(await imageLoaded(card.locator('img')), 'the card image loads');
  await snap(page, 'home');

  // ---- Edit
  step('edit the article through its page');
  await page.goto('/article/canal-walk');
  await Promise.all([page.waitForURL(/\/me\/article\/edit\?id=\d+$/), page.locator('.post-admin a', { hasText: 'Edit' }).click()]);
  assert.equal(await page.inputValue('#title'), 'A walk along the canal');
  assert.match(await page.inputValue('#content'), /towpath/);
  await page.fill('#title', 'A longer walk along the canal');
  await page.locator('#content').evaluate((t) => { t.focus(); t.setSelectionRange(t.value.length, t.value.length); });
  await page.keyboard.type('\nWe turned back at the third lock.');
  await preview.getByText('We turned back at the third lock.').waitFor();
  await page.locator('[data-draft-status]', { hasText: 'Draft saved' }).waitFor();
  assert.match(JSON.parse(await page.evaluate(() => localStorage.getItem('post/edit'))).content, /third lock/);
  await snap(page, 'article-edit');
  await Promise.all([page.waitForURL('**/catalog/field-notes'), page.click('form.article-form button[type=submit]')]);
  assert.equal(await page.evaluate(() => localStorage.getItem('post/edit')), null);
  await page.locator('.post-list a', { hasText: 'A longer walk along the canal' }).waitFor();
  await snap(page, 'catalog-after-edit');

  step('the edited article, also on a phone');
  await page.goto('/article/canal-walk');
  await page.locator('.prose', { hasText: 'We turned back at the third lock.' }).waitFor();
  await snap(page, 'article-edited');
  const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, baseURL: base, isMobile: true, hasTouch: true });
  const mobile = await phone.newPage();
  watch(mobile);
  for (const [path, name] of [['/', 'home'], ['/catalog/field-notes', 'catalog-list'], ['/article/canal-walk', 'article']]) {
    await mobile.goto(path);
    await mobile.waitForLoadState('networkidle');
    const overflow = await mobile.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `${path} is wider than the phone by ${overflow}px`);
    await snap(mobile, `${name}-390`);
  }
  await phone.close();

  step('without JavaScript the pages still read and the editor still posts a plain form');
  const plain = await browser.newContext({ viewport: { width: 1280, height: 800 }, baseURL: base, javaScriptEnabled: false });
  await plain.addCookies((await context.cookies()).filter((c) => c.name.startsWith('bb_')));
  const noscript = await plain.newPage();
  await noscript.goto('/article/canal-walk');
  await noscript.locator('.prose h2', { hasText: 'What we carried' }).waitFor();
  assert.equal(await noscript.locator('.prose pre[lang="cpp"] code').innerText().then((t) => t.includes('++steps')), true);
  await noscript.goto('/me/article/edit?id=' + blog.query("SELECT id FROM bb_blog WHERE ident = 'canal-walk'"));
  assert.ok(await noscript.locator('#content').isVisible(), 'the text area is there');
  assert.ok(await noscript.locator('[data-preview-pane]').isHidden(), 'no empty preview pane without scripts');
  assert.equal(await noscript.locator('form.article-form').getAttribute('method'), 'post');
  await snap(noscript, 'article-edit-no-js');
  await plain.close();

  // ---- Delete, with confirmation
  step('delete the article after confirming');
  const dialogs = [];
  page.on('dialog', (d) => { dialogs.push(d.message()); d.accept(); });
  await Promise.all([page.waitForURL(`${base}/`), page.locator('.post-admin a', { hasText: 'Delete' }).click()]);
  assert.match(dialogs.at(-1), /Delete the article “A longer walk along the canal”/);
  assert.equal((await page.goto('/article/canal-walk')).status(), 404);
  await snap(page, 'article-gone');
  assert.equal(blog.query("SELECT COUNT(*) FROM bb_blog WHERE ident = 'canal-walk'"), '0');

  step('delete the catalog from its card');
  await page.goto('/');
  await Promise.all([page.waitForURL(`${base}/`), page.locator('.card', { hasText: 'Field notes' }).getByRole('link', { name: 'Delete' }).click()]);
  await page.waitForLoadState('load');
  assert.match(dialogs.at(-1), /Delete the catalog “Field notes”/);
  await page.getByText('Nothing has been published yet.').waitFor();
  await snap(page, 'home-after-delete');

  // ---- Log out
  step('log out');
  const loggedOut = page.waitForResponse((r) => new URL(r.url()).pathname === '/logout');
  await page.locator('.admin-links a', { hasText: 'Log out' }).click();
  assert.equal((await loggedOut).status(), 302);
  await page.waitForLoadState('load');
  assert.equal(page.url(), `${base}/`);
  const left = (await context.cookies()).map((c) => c.name);
  assert.ok(!left.includes('bb_name') && !left.includes('bb_password'), `login cookies left: ${left}`);
  await page.goto('/me');
  assert.equal(new URL(page.url()).pathname, '/login');
  await snap(page, 'logged-out');

  assert.deepEqual(problems, [], 'no script errors and no missing assets');
}

let failed = false;
try {
  await main();
  console.log(`journey passed; ${shot} screenshots in ${outDir}`);
} catch (err) {
  failed = true;
  console.error(`journey FAILED: ${err.stack || err}`);
  if (lastPage) await snap(lastPage, 'failure').then((f) => console.error(`page at failure: ${lastPage.url()} (${f})`), () => {});
  if (problems.length) console.error(`also seen:\n  ${problems.join('\n  ')}`);
  const log = blog.log();
  if (log) console.error(`--- blog output (last 4000 characters) ---\n${log.slice(-4000)}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  await blog.stop().catch(() => {});
}
process.exit(failed ? 1 : 0);
