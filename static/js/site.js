// Enhancements shared by every page. Each page works without them: forms post as usual, links
// navigate, code stays plain text.
(function () {
  'use strict';

  var HIGHLIGHTER = '/static/vendor/highlight/';

  // The code highlighter is fetched only for pages that hold a code block with a language.
  var highlighter = null;
  function loadHighlighter() {
    if (highlighter) return highlighter;
    [['github.min.css', 'not all and (prefers-color-scheme: dark)'],
     ['github-dark.min.css', '(prefers-color-scheme: dark)']].forEach(function (style) {
      var link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = HIGHLIGHTER + style[0];
      link.media = style[1];
      document.head.appendChild(link);
    });
    highlighter = new Promise(function (resolve, reject) {
      var script = document.createElement('script');
      script.src = HIGHLIGHTER + 'highlight.min.js';
      script.onload = function () {
        window.hljs.configure({ ignoreUnescapedHTML: true });
        resolve(window.hljs);
      };
      script.onerror = function () { highlighter = null; reject(new Error('highlighter not loaded')); };
      document.head.appendChild(script);
    });
    return highlighter;
  }

  // Colours every `pre[lang]` below `root` whose language the highlighter knows.
  function highlight(root) {
    var blocks = (root || document).querySelectorAll('pre[lang]');
    if (!blocks.length) return Promise.resolve(0);
    return loadHighlighter().then(function (hljs) {
      var done = 0;
      blocks.forEach(function (pre) {
        var code = pre.querySelector('code') || pre;
        var lang = (pre.getAttribute('lang') || '').toLowerCase();
        if (code.dataset.highlighted || !hljs.getLanguage(lang)) return;
        code.classList.add('language-' + lang);
        hljs.highlightElement(code);
        done++;
      });
      return done;
    }, function () { return 0; });
  }

  function readCookie(name) {
    var parts = document.cookie ? document.cookie.split(';') : [];
    for (var i = 0; i < parts.length; i++) {
      var eq = parts[i].indexOf('=');
      if (eq < 0 || parts[i].slice(0, eq).trim() !== name) continue;
      var value = parts[i].slice(eq + 1).trim().replace(/^"(.*)"$/, '$1');
      try { return decodeURIComponent(value); } catch (e) { return value; }
    }
    return null;
  }

  // The server's word to the scripts about browser storage: "action:::key[:::value]".
  function applyStorageCookie() {
    var value = readCookie('JsStorage');
    if (!value) return;
    var parts = value.split(':::');
    try {
      if (parts[0] === 'deleteKey' && parts[1]) localStorage.removeItem(parts[1]);
    } catch (e) { /* storage disabled: nothing kept, nothing to clear */ }
    document.cookie = 'JsStorage=; Max-Age=0; Path=/';
  }

  // A short message at the bottom of the screen, for actions that leave the page.
  function toast(message, kind) {
    var box = document.getElementById('toast');
    if (!box) {
      box = document.createElement('div');
      box.id = 'toast';
      box.setAttribute('role', 'status');
      box.setAttribute('aria-live', 'polite');
      box.style.cssText = 'position:fixed;left:50%;bottom:1.5rem;transform:translateX(-50%);z-index:20;' +
        'padding:.6rem 1.2rem;border-radius:8px;font-weight:600;box-shadow:0 4px 16px rgb(0 0 0/20%);' +
        'background:var(--text);color:var(--bg);max-width:90vw';
      document.body.appendChild(box);
    }
    box.textContent = message;
    box.style.background = kind === 'error' ? 'var(--danger)' : 'var(--text)';
  }

  // "1; url=/catalog/x" -> "/catalog/x"
  function refreshTarget(res) {
    var header = res.headers.get('Refresh') || '';
    var m = /url\s*=\s*(\S+)/i.exec(header);
    return m ? m[1] : null;
  }

  // Sends a request the way the plain page would and reports the server's plain-text answer.
  // Success is what the server marks with a Refresh header; the page then follows it.
  function send(url, init) {
    init = init || {};
    init.credentials = 'same-origin';
    return fetch(url, init).then(function (res) {
      return res.text().then(function (text) {
        var result = { ok: false, message: '', target: null };
        if (res.redirected && new URL(res.url).pathname === '/login') {
          result.message = 'Not saved: you are logged out. Log in again in another tab, then retry.';
        } else if (!res.ok) {
          result.message = 'Not saved: the server answered ' + res.status + ' ' + (res.statusText || '') + '. Check the fields.';
        } else if (res.redirected) {
          result.message = 'Not saved: the server refused the request.';
        } else {
          result.target = refreshTarget(res);
          result.ok = result.target !== null;
          result.message = text.trim().slice(0, 300) || (result.ok ? 'Done.' : 'No answer.');
        }
        applyStorageCookie();
        return result;
      });
    }, function () {
      return { ok: false, message: 'Not saved: the server could not be reached.', target: null };
    });
  }

  function follow(target) {
    setTimeout(function () { window.location.assign(target); }, 900);
  }

  // Deletes are confirmed first; then run in the background and followed like the server says.
  document.addEventListener('click', function (event) {
    var link = event.target.closest && event.target.closest('a[data-confirm]');
    if (!link) return;
    event.preventDefault();
    if (!window.confirm(link.dataset.confirm)) return;
    toast('Deleting…');
    send(link.href).then(function (r) {
      toast(r.message, r.ok ? 'ok' : 'error');
      if (r.ok) follow(r.target);
    });
  });

  // Administration forms: the answer shows beside the button and what was typed stays when the
  // server refuses it.
  function ajaxForm(form) {
    var status = form.querySelector('.actions .status, [data-form-status]');
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      var body = form.enctype === 'multipart/form-data' ? new FormData(form) : new URLSearchParams(new FormData(form));
      var button = form.querySelector('[type=submit]');
      if (button) button.disabled = true;
      status.className = 'status';
      status.textContent = 'Saving…';
      send(form.action, { method: 'POST', body: body }).then(function (r) {
        if (button) button.disabled = false;
        status.className = 'status ' + (r.ok ? 'ok' : 'error');
        status.textContent = r.message;
        if (r.ok) {
          form.dispatchEvent(new CustomEvent('blog:saved', { detail: r }));
          follow(r.target);
        }
      });
    });
  }

  function loginForm(form) {
    var status = form.querySelector('.status');
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      status.className = 'status';
      status.textContent = 'Checking…';
      fetch(form.action, { method: 'POST', body: new URLSearchParams(new FormData(form)), credentials: 'same-origin' })
        .then(function (res) { return res.text(); })
        .then(function (text) {
          text = text.trim();
          if (text === 'login success') {
            status.className = 'status ok';
            status.textContent = 'Welcome back.';
            window.location.assign('/me');
          } else {
            status.className = 'status error';
            status.textContent = text ? text.charAt(0).toUpperCase() + text.slice(1) + '.' : 'No answer.';
          }
        }, function () {
          status.className = 'status error';
          status.textContent = 'The server could not be reached.';
        });
    });
  }

  // Drafts this browser keeps for the article editor, listed where the writer looks for drafts.
  function listLocalDrafts() {
    var box = document.getElementById('local-drafts');
    if (!box) return;
    var found = [];
    [['post/new', 'new article', '/me/article/add'], ['post/edit', 'article being edited', null]].forEach(function (d) {
      var draft = null;
      try { draft = JSON.parse(localStorage.getItem(d[0]) || 'null'); } catch (e) { draft = null; }
      if (!draft || !(draft.content || draft.title)) return;
      var href = d[2] || (draft.id ? '/me/article/edit?id=' + encodeURIComponent(draft.id) : null);
      if (!href) return;
      found.push({ label: 'Unsent ' + d[1] + (draft.title ? ' “' + draft.title + '”' : ''), href: href, when: draft.saved });
    });
    if (!found.length) return;
    box.textContent = 'Kept in this browser: ';
    found.forEach(function (f, i) {
      if (i) box.appendChild(document.createTextNode(' · '));
      var a = document.createElement('a');
      a.href = f.href;
      a.textContent = f.label;
      box.appendChild(a);
      if (f.when) box.appendChild(document.createTextNode(' (' + new Date(f.when).toLocaleString() + ')'));
    });
    box.hidden = false;
  }

  // Ids the scripts give elements of their own; a heading never takes one of them.
  var RESERVED_IDS = ['main', 'toast', 'local-drafts', 'toc-title'];

  // "What we carried?" -> "what-we-carried"; letters of every script are kept.
  function slug(text) {
    var s = text.normalize('NFKC').toLowerCase().replace(/[^\p{L}\p{N}]+/gu, '-').replace(/^-+|-+$/g, '');
    return s || 'section';
  }

  // An article with three or more headings gets a table of contents above its text. The
  // server's document carries no heading ids, so they are made here from the heading texts.
  function tableOfContents(prose) {
    if (!prose || !prose.closest('article.post')) return null;
    var headings = Array.prototype.slice.call(prose.querySelectorAll('h1, h2, h3, h4, h5, h6'));
    if (headings.length < 3) return null;
    var top = Math.min.apply(null, headings.map(function (h) { return +h.tagName.charAt(1); }));
    var nav = document.createElement('nav');
    nav.className = 'toc';
    nav.setAttribute('aria-labelledby', 'toc-title');
    var title = document.createElement('p');
    title.id = 'toc-title';
    title.className = 'toc-title';
    title.textContent = 'Contents';
    var list = document.createElement('ol');
    headings.forEach(function (h) {
      var text = h.textContent.trim();
      if (!h.id) {
        var base = slug(text), id = base, n = 2;
        while (document.getElementById(id) || RESERVED_IDS.indexOf(id) >= 0) id = base + '-' + n++;
        h.id = id;
      }
      var item = document.createElement('li');
      item.className = 'toc-level-' + (+h.tagName.charAt(1) - top + 1);
      var link = document.createElement('a');
      link.href = '#' + encodeURIComponent(h.id);
      link.textContent = text;
      item.appendChild(link);
      list.appendChild(item);
      var anchor = document.createElement('a');
      anchor.className = 'heading-anchor';
      anchor.href = link.href;
      anchor.setAttribute('aria-label', 'Link to “' + text + '”');
      anchor.textContent = '#';
      h.appendChild(anchor);
    });
    nav.appendChild(title);
    nav.appendChild(list);
    prose.parentNode.insertBefore(nav, prose);
    // A section address opened before its id existed.
    if (location.hash.length > 1) {
      var target = null;
      try { target = document.getElementById(decodeURIComponent(location.hash.slice(1))); } catch (e) { target = null; }
      if (target) target.scrollIntoView();
    }
    return nav;
  }

  window.blog = { highlight: highlight, tableOfContents: tableOfContents, applyStorageCookie: applyStorageCookie, toast: toast };

  // Runs after every deferred script, so the editor has read its draft before the cookie may
  // clear it.
  document.addEventListener('DOMContentLoaded', function () {
    applyStorageCookie();
    listLocalDrafts();
    document.querySelectorAll('form[data-ajax]').forEach(ajaxForm);
    document.querySelectorAll('form[data-login]').forEach(loginForm);
    tableOfContents(document.querySelector('.prose'));
    highlight(document.querySelector('.prose'));
  });
})();
