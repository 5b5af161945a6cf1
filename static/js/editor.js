// The article editor: live preview, image upload into the text, and a draft kept in this
// browser ("post/new" for a new article, "post/edit" for an edit) until the server saved it.
(function () {
  'use strict';

  var form = document.querySelector('form[data-draft-key]');
  if (!form) return;
  var text = form.querySelector('#content');
  var draftKey = form.dataset.draftKey;
  var draftId = form.dataset.draftId || '';
  var draftStatus = form.querySelector('[data-draft-status]');
  var previewPane = form.querySelector('[data-preview-pane]');
  var preview = form.querySelector('[data-preview]');
  var fields = ['title', 'ident', 'keywords', 'catalog_id', 'status', 'type'];
  var saved = false;

  function debounce(fn, ms) {
    var timer = null;
    return function () {
      clearTimeout(timer);
      timer = setTimeout(fn, ms);
    };
  }

  function clock(ms) {
    return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
  }

  // ---- Draft in browser storage
  function readDraft() {
    try { return JSON.parse(localStorage.getItem(draftKey) || 'null'); } catch (e) { return null; }
  }

  function currentDraft() {
    var d = { id: draftId, saved: Date.now(), content: text.value };
    fields.forEach(function (f) { if (form.elements[f]) d[f] = form.elements[f].value; });
    return d;
  }

  function differsFromForm(d) {
    if (d.content !== text.value) return true;
    return fields.some(function (f) { return form.elements[f] && d[f] !== undefined && d[f] !== form.elements[f].value; });
  }

  var storeDraft = debounce(function () {
    if (saved) return;
    try {
      localStorage.setItem(draftKey, JSON.stringify(currentDraft()));
      draftStatus.className = 'status ok';
      draftStatus.textContent = 'Draft saved in this browser · ' + clock(Date.now());
    } catch (e) {
      draftStatus.className = 'status';
      draftStatus.textContent = 'This browser keeps no draft.';
    }
  }, 500);

  function restore(d) {
    fields.forEach(function (f) { if (form.elements[f] && d[f] !== undefined) form.elements[f].value = d[f]; });
    text.value = d.content || '';
    refreshPreview();
    storeDraft();
  }

  // A draft of this same article that differs from the form is offered, not forced in.
  var kept = readDraft();
  if (kept && (kept.id || '') === draftId && differsFromForm(kept)) {
    draftStatus.className = 'status';
    draftStatus.textContent = 'An unsent draft from ' + new Date(kept.saved).toLocaleString() + ' is kept here. ';
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'secondary';
    button.textContent = 'Restore it';
    button.addEventListener('click', function () {
      restore(kept);
      text.focus();
    });
    draftStatus.appendChild(button);
  }

  form.addEventListener('input', storeDraft);
  form.addEventListener('change', storeDraft);
  form.addEventListener('blog:saved', function () { saved = true; });

  // ---- Live preview through the server's Markdown renderer
  var previewSeq = 0;
  function refreshPreview() {
    var seq = ++previewSeq;
    var body = new URLSearchParams({ action: 'preview', content: text.value });
    fetch('/api/markdown', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'X-Requested-With': 'XMLHttpRequest' },
      body: body
    }).then(function (res) {
      return res.ok ? res.json() : null;
    }).then(function (answer) {
      if (seq !== previewSeq) return;
      if (!answer || !answer.success) {
        preview.textContent = 'The preview is not available.';
        return;
      }
      // The renderer answers a whole document; only its body belongs in the pane.
      var doc = new DOMParser().parseFromString(answer.preview, 'text/html');
      preview.replaceChildren.apply(preview, Array.prototype.slice.call(doc.body.childNodes));
      if (!preview.childNodes.length || !preview.textContent.trim() && !preview.querySelector('img')) {
        preview.innerHTML = '<p class="hint">The preview shows here as you type.</p>';
      }
      if (window.blog) window.blog.highlight(preview);
    }, function () {
      if (seq === previewSeq) preview.textContent = 'The preview is not available.';
    });
  }
  previewPane.hidden = false;
  previewPane.parentElement.classList.add('has-preview');
  text.addEventListener('input', debounce(refreshPreview, 450));
  refreshPreview();

  // ---- Image upload: button, drop and paste insert the Markdown image link at the cursor
  // Images go on a line of their own.
  function insertAtCursor(snippet) {
    var start = text.selectionStart, end = text.selectionEnd;
    var before = text.value.slice(0, start);
    if (before && !/\n$/.test(before)) snippet = '\n' + snippet;
    if (!/^\n/.test(text.value.slice(end))) snippet += '\n';
    text.setRangeText(snippet, start, end, 'end');
    text.dispatchEvent(new Event('input', { bubbles: true }));
  }

  // Swaps a placeholder for its final text; a caret after it moves along, one inside it goes
  // to its end.
  function replaceText(from, to) {
    var at = text.value.indexOf(from);
    if (at < 0) return;
    var shift = function (pos) {
      if (pos >= at + from.length) return pos + to.length - from.length;
      return pos > at ? at + to.length : pos;
    };
    var start = shift(text.selectionStart), end = shift(text.selectionEnd);
    text.setRangeText(to, at, at + from.length);
    text.setSelectionRange(start, end);
    text.dispatchEvent(new Event('input', { bubbles: true }));
  }

  // The server keeps the name the browser sends: make it unique and plain.
  function uploadName(file) {
    var name = (file.name || 'image').replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^[.-]+/, '') || 'image';
    if (!/\.[A-Za-z0-9]+$/.test(name)) name += '.' + ((file.type.split('/')[1] || 'png').replace(/[^a-z0-9]/g, '') || 'png');
    return Date.now().toString(36) + '-' + name;
  }

  function altText(file) {
    var base = (file.name || '').replace(/\.[^.]*$/, '').replace(/[-_]+/g, ' ').trim();
    return (base && base !== 'image' ? base : 'Image').replace(/[\[\]]/g, '');
  }

  var uploads = 0;
  function upload(file) {
    if (!file || !/^image\//.test(file.type)) return;
    var placeholder = '![Uploading ' + altText(file) + ' #' + (++uploads) + '…]()';
    insertAtCursor(placeholder);
    var data = new FormData();
    data.append('image', file, uploadName(file));
    draftStatus.className = 'status';
    draftStatus.textContent = 'Uploading ' + (file.name || 'image') + '…';
    fetch('/api/upload', { method: 'POST', body: data, credentials: 'same-origin' })
      .then(function (res) { return res.ok ? res.json() : { success: false }; })
      .then(function (answer) {
        if (answer.success && answer.link) {
          replaceText(placeholder, '![' + altText(file) + '](' + answer.link + ')');
          draftStatus.className = 'status ok';
          draftStatus.textContent = 'Image uploaded.';
        } else {
          // The server's reason, when it gave one (not an image, damaged, too large).
          throw { refused: typeof answer.message === 'string' ? answer.message : '' };
        }
      })
      .catch(function (err) {
        replaceText(placeholder, '');
        draftStatus.className = 'status error';
        var reason = err && err.refused ? ': ' + err.refused : '';
        draftStatus.textContent = 'The image was not uploaded' + reason + '.';
      });
  }

  var picker = form.querySelector('[data-upload-image]');
  picker.closest('label').hidden = false;
  picker.addEventListener('change', function () {
    Array.prototype.forEach.call(picker.files, upload);
    picker.value = '';
    text.focus();
  });

  text.addEventListener('paste', function (event) {
    var files = event.clipboardData ? Array.prototype.filter.call(event.clipboardData.files, function (f) { return /^image\//.test(f.type); }) : [];
    if (!files.length) return;
    event.preventDefault();
    files.forEach(upload);
  });
  text.addEventListener('dragover', function (event) {
    if (event.dataTransfer && Array.prototype.indexOf.call(event.dataTransfer.types, 'Files') >= 0) {
      event.preventDefault();
      text.classList.add('dragging');
    }
  });
  text.addEventListener('dragleave', function () { text.classList.remove('dragging'); });
  text.addEventListener('drop', function (event) {
    text.classList.remove('dragging');
    if (!event.dataTransfer || !event.dataTransfer.files.length) return;
    event.preventDefault();
    var pos = document.caretPositionFromPoint ? document.caretPositionFromPoint(event.clientX, event.clientY) : null;
    if (pos && pos.offsetNode === text) text.setSelectionRange(pos.offset, pos.offset);
    Array.prototype.forEach.call(event.dataTransfer.files, upload);
  });
})();
