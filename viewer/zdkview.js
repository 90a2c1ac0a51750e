// zdkview: the page. The images are read by the core (the inspection, the
// choice of a clean image and the merge, compiled to WebAssembly) in a
// worker, which runs it on copies of the files in its memory; the page shows
// what it finds and offers what it writes. Nothing is sent anywhere.
'use strict';

// The core, emscripten's output, which the build puts in this function's body.
// The page never runs it: the worker gets it as text.
function zdkCore() {
  /* @CORE@ */
  return createZdkCore;
}

// The worker's side: files into the in-memory file system, an operation of
// the core run on them, its answer and the image it wrote back.
function workerMain(createZdkCore) {
  const WORK = '/work';
  const ready = createZdkCore().then((core) => {
    core.FS.mkdir('/run');
    core.FS.mkdir(WORK);
    core.FS.chdir(WORK);
    warmUp(core);
    return core;
  });

  // The browser compiles each function of the core on its first call: an
  // inspection of a file that is no image, before any is dropped, has most
  // of them ready for the first drop.
  function warmUp(core) {
    const path = '/run/warm-up';
    core.FS.writeFile(path, new Uint8Array(64));
    operate(core, 'inspect', {paths: [path]});
    core.FS.unlink(path);
  }

  function emptyFolder(core, folder) {
    for (const name of core.FS.readdir(folder)) {
      if (name === '.' || name === '..') continue;
      const path = folder + '/' + name;
      if (core.FS.isDir(core.FS.stat(path).mode)) {
        emptyFolder(core, path);
        core.FS.rmdir(path);
      } else {
        core.FS.unlink(path);
      }
    }
  }

  function putFiles(core, files) {
    emptyFolder(core, WORK);
    for (const file of files) {
      const slash = file.path.lastIndexOf('/');
      if (slash > 0) core.FS.mkdirTree(WORK + '/' + file.path.slice(0, slash));
      core.FS.writeFile(WORK + '/' + file.path, new Uint8Array(file.bytes));
    }
  }

  // The request as JSON in the core's memory, and its answer, JSON in
  // memory that the core set aside for it.
  function operate(core, operation, request) {
    const text = JSON.stringify(request);
    const size = core.lengthBytesUTF8(text) + 1;
    const pointer = core._malloc(size);
    core.stringToUTF8(text, pointer, size);
    let answer = 0;
    try {
      answer = core[`_zdkview_${operation}`](pointer);
      const reply = JSON.parse(core.UTF8ToString(answer));
      if (reply.failed) throw new Error(reply.failed);
      return reply;
    } finally {
      core._free(pointer);
      core._free(answer);
    }
  }

  function takeImage(core, path) {
    if (!path || !core.FS.analyzePath(path).exists) return null;
    // Whatever mode the core gave it, the page reads it.
    core.FS.chmod(path, 0o600);
    const bytes = core.FS.readFile(path);
    core.FS.unlink(path);
    return bytes;
  }

  self.onmessage = async (event) => {
    const {id, files, operation, request, shapes} = event.data;
    try {
      const core = await ready;
      if (shapes) {
        self.postMessage({id, rates: shapes.map((shape) => core._zdkview_decode_rate(shape))});
        return;
      }
      if (files) putFiles(core, files);
      if (!operation) {
        self.postMessage({id});
        return;
      }
      const started = performance.now();
      const answer = operate(core, operation, request);
      // A merge that failed may leave what it wrote: it goes too.
      const image = takeImage(core, request.destination);
      const reply = {id, answer, image, milliseconds: performance.now() - started};
      self.postMessage(reply, image ? [image.buffer] : []);
    } catch (error) {
      self.postMessage({id, failed: String(error && error.message || error)});
    }
  };
}

// ---- The page ----

// A file larger than this is refused: an image of the format is far smaller,
// and the worker holds a copy of every file.
const LARGEST_FILE = 256 * 1024 * 1024;
const STATES = {
  present: 'held once',
  missing: 'missing',
  damaged: 'damaged',
  recoverable: 'damaged, with a sound copy',
  identical: 'twice, identical',
  differ: 'twice, differ',
  many: 'three times or more',
};

const page = {
  entries: [],    // {id, name, file, bytes, path, problem}, in the order chosen
  nextId: 1,
  worker: null,
  calls: new Map(),
  nextCall: 1,
};

function startWorker() {
  const source = `'use strict';\n(${workerMain.toString()})((${zdkCore.toString()})());\n`;
  const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
  page.worker = new Worker(url);
  URL.revokeObjectURL(url);
  page.worker.onmessage = (event) => {
    const call = page.calls.get(event.data.id);
    page.calls.delete(event.data.id);
    if (call) call(event.data);
    // A core that failed (out of memory, say) is not asked again: a new one
    // takes its place.
    if (event.data.failed) failAll(event.data.failed);
  };
  page.worker.onerror = (event) => {
    event.preventDefault();
    failAll('The page could not start its reader: ' + event.message);
  };
}

function failAll(message) {
  for (const call of page.calls.values()) call({failed: message});
  page.calls.clear();
  page.worker.terminate();
  startWorker();
  sendFiles();
}

function ask(message) {
  return new Promise((resolve) => {
    const id = page.nextCall++;
    page.calls.set(id, resolve);
    page.worker.postMessage({id, ...message});
  });
}

// ---- The files ----

// Each file under its own name in the worker, so that the reports name it
// as the user does; one that shares a name with an earlier one goes into a
// folder of its place in the list. A name that the programs would take for
// an option or for standard input is given as ./NAME, as a user gives it
// them, so that the page's reports are theirs.
function assignPaths() {
  const taken = new Set();
  page.entries.forEach((entry, index) => {
    let path = entry.name;
    if (taken.has(path)) path = `${index + 1}/${entry.name}`;
    taken.add(path);
    entry.path = path.startsWith('-') ? './' + path : path;
  });
}

function readable() {
  return page.entries.filter((entry) => entry.bytes);
}

function sendFiles() {
  assignPaths();
  const files = readable().map((entry) => ({path: entry.path.replace(/^\.\//, ''),
                                             bytes: entry.bytes}));
  return ask({files});
}

function readFile(entry) {
  if (entry.file.size > LARGEST_FILE) {
    entry.problem = `too large for an image (${entry.file.size} bytes): not read`;
    return Promise.resolve();
  }
  return entry.file.arrayBuffer().then(
    (bytes) => { entry.bytes = bytes; },
    () => { entry.problem = 'cannot be read: a folder, or a file that went away'; });
}

async function addFiles(items) {
  const entries = items.map(({file, folder}) => ({
    id: page.nextId++, name: file ? file.name : folder, file, bytes: null,
    problem: folder ? 'a folder: drop the images in it instead' : null,
  }));
  page.entries.push(...entries);
  showFiles();
  await Promise.all(entries.filter((entry) => entry.file && !entry.problem).map(readFile));
  await refresh();
}

function moveEntry(from, to) {
  if (to < 0 || to >= page.entries.length || from === to) return;
  const [entry] = page.entries.splice(from, 1);
  page.entries.splice(to, 0, entry);
  refresh();
}

function removeEntry(index) {
  page.entries.splice(index, 1);
  refresh();
}

function element(tag, properties = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(properties)) {
    if (key.startsWith('data-') || key.startsWith('aria-') || key === 'role') {
      node.setAttribute(key, value);
    } else {
      node[key] = value;
    }
  }
  node.append(...children);
  return node;
}

function showFiles(infoImages = []) {
  const list = document.getElementById('files');
  const focused = document.activeElement && document.activeElement.dataset.action;
  const focusedId = focused && document.activeElement.closest('li').dataset.id;
  list.replaceChildren();
  let reported = 0;
  page.entries.forEach((entry, index) => {
    const image = entry.bytes ? infoImages[reported++] : null;
    const message = entry.problem || (image && imageMessage(image)) || '';
    const bad = Boolean(entry.problem || (image && image.damaged));
    const messageId = `file-message-${entry.id}`;
    const name = element('span', {className: 'name', textContent: `${index + 1}. ${entry.name}`});
    const button = (label, action, disabled, target) => element('button', {
      type: 'button', textContent: label, disabled,
      'aria-label': `${label}: ${entry.name}`, 'data-action': action,
      onclick: target,
    });
    const item = element('li', {draggable: true, 'data-id': entry.id,
                                'aria-describedby': messageId},
      name,
      element('span', {className: 'buttons'},
        button('Up', 'up', index === 0, () => moveEntry(index, index - 1)),
        button('Down', 'down', index === page.entries.length - 1,
               () => moveEntry(index, index + 1)),
        button('Remove', 'remove', false, () => removeEntry(index))),
      element('p', {className: 'message' + (bad ? ' bad' : ''), id: messageId,
                    textContent: message}));
    item.addEventListener('dragstart', (event) => {
      event.dataTransfer.setData('text/x-zdkview-index', String(index));
      item.classList.add('dragging');
    });
    item.addEventListener('dragend', () => item.classList.remove('dragging'));
    item.addEventListener('dragover', (event) => {
      if (event.dataTransfer.types.includes('text/x-zdkview-index')) event.preventDefault();
    });
    item.addEventListener('drop', (event) => {
      const from = event.dataTransfer.getData('text/x-zdkview-index');
      if (from === '') return;
      event.preventDefault();
      event.stopPropagation();
      moveEntry(Number(from), index);
    });
    list.append(item);
  });
  if (focusedId) {
    const again = list.querySelector(`li[data-id="${focusedId}"] [data-action="${focused}"]`);
    if (again && !again.disabled) again.focus();
  }
}

function imageMessage(image) {
  if (image.damage) return image.damage.text;
  const problem = image.records.find((record) => record.problem);
  if (problem) return `side ${problem.side} track ${problem.track}: ${problem.problem}`;
  if (image.notes.length > 0) return image.notes.join('; ');
  return 'sound';
}

// ---- What zdkinfo finds ----

// One inspection of the images in their order gives all the reports show:
// zdkinfo's JSON document, the text of each image and of the images
// together, and the state of every track of each map.
async function refresh() {
  await sendFiles();
  const images = readable();
  document.getElementById('actions').hidden = images.length === 0;
  document.getElementById('reports').hidden = images.length === 0;
  if (images.length === 0) {
    showFiles();
    document.getElementById('cards').replaceChildren();
    return;
  }
  const paths = images.map((entry) => entry.path);
  const reply = await ask({operation: 'inspect', request: {paths}});
  if (reply.failed) {
    setStatus(reply.failed);
    return;
  }
  const {report, texts, maps} = reply.answer;
  showFiles(report.images);
  showReports(report, paths, texts, maps);
  setStatus(`${images.length} ${images.length === 1 ? 'image' : 'images'} read ` +
            `(zdkinfo took ${Math.round(reply.milliseconds)} ms)`);
}

function setStatus(text) {
  document.getElementById('status').textContent = text;
}

// A card for each image and one for them together, each with its map and
// its text, in the order of the answer's texts and maps.
function showReports(info, paths, texts, maps) {
  const names = info.images.map((image) => image.path);
  const cards = info.images.map((image, index) => card(
    `${index + 1}. ${paths[index]}`, [image], [names[index]], maps[index], texts[index], index));
  if (info.together) {
    const last = info.images.length;
    cards.push(card(`All ${info.images.length} together, in this order`, info.images, names,
                    maps[last], texts[last], 'together'));
  }
  document.getElementById('cards').replaceChildren(...cards);
}

function card(title, images, names, states, text, key) {
  const section = element('section', {className: 'card', 'data-report': key,
                                      'aria-label': title});
  section.append(element('h3', {textContent: title}));
  const map = trackMap(images, names, states, key);
  if (map) section.append(map);
  section.append(element('pre', {className: 'report', textContent: text}));
  return section;
}

// The copies of every track, of these images: [side][track] -> copies.
function copiesByTrack(images) {
  const copies = [new Map(), new Map()];
  images.forEach((image, number) => {
    for (const record of image.records) {
      const side = copies[record.side];
      if (!side) continue;
      if (!side.has(record.track)) side.set(record.track, []);
      side.get(record.track).push({image: number, record});
    }
  });
  return copies;
}

function packedSize(record) {
  return record.unpacked_size === null ? 'packed' : `packed (${record.unpacked_size} bytes plain)`;
}

function describeCopy({image, record}, names) {
  const fields = [`${names[image]} record ${record.index} at offset ${record.offset}`,
                 `${record.record_size} bytes`, `${record.sectors} sectors`,
                 record.packed ? packedSize(record) : 'plain',
                 `CRC-32 ${record.crc32 ?? 'none'}`];
  if (record.problem) fields.push(`problem: ${record.problem}`);
  return fields.join(', ');
}

// A grid of both sides, tracks 0 to the highest held on either, one tab stop
// for the map and the arrow keys within it. images[i] is named names[i];
// states[side][track] is each track's state, as the core judges it.
function trackMap(images, names, states, key) {
  const highest = states[0].length - 1;
  if (highest < 0) return null;
  const copies = copiesByTrack(images);
  const detailsId = `copies-${key}`;
  const table = element('table', {role: 'grid', 'aria-label': 'Track map',
                                  'aria-describedby': detailsId});
  const head = element('tr', {}, element('th', {textContent: 'track', scope: 'col'}));
  for (let track = 0; track <= highest; track++) {
    head.append(element('th', {textContent: String(track), scope: 'col'}));
  }
  table.append(element('thead', {}, head));
  const body = element('tbody');
  const details = element('p', {className: 'copies', id: detailsId, role: 'status'});
  for (let side = 0; side < 2; side++) {
    const row = element('tr', {}, element('th', {textContent: `side ${side}`, scope: 'row'}));
    for (let track = 0; track <= highest; track++) {
      const held = copies[side].get(track) || [];
      const state = states[side][track];
      const description = held.length === 0 ? `side ${side} track ${track}: missing` :
        `side ${side} track ${track}: ${STATES[state]}; ` +
        held.map((copy) => describeCopy(copy, names)).join('; ');
      const cell = element('td', {
        className: 'cell', role: 'gridcell', tabIndex: side === 0 && track === 0 ? 0 : -1,
        'data-side': side, 'data-track': track, 'data-state': state,
        'aria-label': `side ${side} track ${track}: ${STATES[state]}`, title: description,
      });
      const show = () => { details.textContent = description; };
      cell.addEventListener('mouseenter', show);
      cell.addEventListener('focus', show);
      row.append(cell);
    }
    body.append(row);
  }
  table.append(body);
  table.addEventListener('keydown', (event) => moveInMap(event, table));
  return element('div', {className: 'map'}, table, details);
}

function moveInMap(event, table) {
  const cell = event.target.closest('td.cell');
  if (!cell) return;
  const steps = {ArrowLeft: [0, -1], ArrowRight: [0, 1], ArrowUp: [-1, 0], ArrowDown: [1, 0],
                 Home: [0, -Infinity], End: [0, Infinity]};
  const step = steps[event.key];
  if (!step) return;
  event.preventDefault();
  const last = table.querySelectorAll('tbody tr:first-child td.cell').length - 1;
  const side = Math.min(1, Math.max(0, Number(cell.dataset.side) + step[0]));
  const track = Math.min(last, Math.max(0, Number(cell.dataset.track) + step[1]));
  const next = table.querySelector(`td[data-side="${side}"][data-track="${track}"]`);
  // The map's one tab stop moves to the next cell from wherever it was: a
  // click focuses a cell without making it the stop.
  for (const stop of table.querySelectorAll('td.cell[tabindex="0"]')) stop.tabIndex = -1;
  next.tabIndex = 0;
  next.focus();
}

// ---- Making an image ----

// zdkpick's choices as the form gives them; the core reads the track list.
function pickChoice(form) {
  const data = new FormData(form);
  return {
    side: data.get('side') ? Number(data.get('side')) : null,
    tracks: String(data.get('tracks') || '').trim(),
    prefer: data.get('prefer'),
    order: data.get('order'),
    all: Boolean(data.get('all')),
    drop_damaged: Boolean(data.get('drop-damaged')),
    pack: Boolean(data.get('pack')),
  };
}

const OUTPUT = '/run/image.zdk';

// The words that zdkpick or zdkmerge prints for the same run, its report and
// then its message, with the image's name in the worker given as the
// download's; the image where the run made it whole.
async function makeImage(operation, request, fileName, busyButton) {
  const result = document.getElementById('result');
  busyButton.disabled = true;
  try {
    const reply = await ask({operation, request: {...request, destination: OUTPUT}});
    const answer = reply.answer || {};
    const words = (reply.failed || [answer.out, answer.err].filter(Boolean).join('\n'))
      .replaceAll(OUTPUT, fileName);
    const children = [element('pre', {className: 'report', textContent: words})];
    if (reply.image && answer.fault === null) {
      const url = URL.createObjectURL(new Blob([reply.image], {type: 'application/octet-stream'}));
      const link = element('a', {href: url, download: fileName, className: 'button',
                                 textContent: `Download ${fileName} (${reply.image.length} bytes)`});
      children.unshift(link);
      link.click();
    }
    result.replaceChildren(...children);
    // Tells a script that this run's result is there.
    result.dataset.runs = String(Number(result.dataset.runs || 0) + 1);
  } finally {
    busyButton.disabled = false;
  }
}

function setUp() {
  startWorker();
  setStatus('Starting the reader…');
  ask({}).then(() => {
    if (page.entries.length === 0) setStatus('Ready: nothing is read until images are given.');
    document.documentElement.dataset.core = 'ready';
  });
  const picker = document.getElementById('picker');
  picker.addEventListener('change', () => {
    addFiles([...picker.files].map((file) => ({file})));
    picker.value = '';
  });
  const drop = document.getElementById('drop');
  document.addEventListener('dragover', (event) => {
    if (event.dataTransfer.types.includes('Files')) {
      event.preventDefault();
      drop.classList.add('over');
    }
  });
  document.addEventListener('dragleave', () => drop.classList.remove('over'));
  document.addEventListener('drop', (event) => {
    if (!event.dataTransfer.types.includes('Files')) return;
    event.preventDefault();
    drop.classList.remove('over');
    const items = [...event.dataTransfer.items].filter((item) => item.kind === 'file');
    addFiles(items.map((item) => {
      const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
      const file = item.getAsFile();
      return entry && entry.isDirectory ? {folder: entry.name} : {file};
    }));
  });
  const form = document.getElementById('pick-form');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const sources = readable().map((entry) => entry.path);
    makeImage('pick', {sources, ...pickChoice(form)}, 'clean.zdk',
              document.getElementById('pick'));
  });
  document.getElementById('merge').addEventListener('click', (event) => {
    const sources = readable().map((entry) => entry.path);
    makeImage('merge', {sources}, 'merged.zdk', event.currentTarget);
  });
}

// ---- The benchmark page ----

const DECODE_SHAPES = ['long fills', 'long literals', 'sectors'];

async function measure(button) {
  button.disabled = true;
  const reply = await ask({shapes: DECODE_SHAPES.map((name, shape) => shape)});
  const rows = DECODE_SHAPES.map((name, shape) => element('tr', {},
    element('td', {textContent: name}),
    element('td', {textContent: (reply.rates || [])[shape]?.toFixed(1) ?? reply.failed})));
  document.getElementById('rates').replaceChildren(...rows);
  window.zdkviewRates = reply.rates;
  button.disabled = false;
}

function setUpBench() {
  startWorker();
  const button = document.getElementById('bench');
  button.addEventListener('click', () => measure(button));
}

if (document.body.dataset.page === 'bench') {
  setUpBench();
} else {
  setUp();
}
