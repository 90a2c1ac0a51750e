// The page in a real browser: Debian's chromium, headless, through
// puppeteer-core, on the built folder opened from file:// and from a static
// server on 127.0.0.1. What the page shows and downloads is compared with
// what the built programs print and write for the same files.
//   node viewer_test.mjs VIEWER_FOLDER BUILD_FOLDER SOURCE_FOLDER
// ZDKVIEW_SCREENSHOT=PATH also saves there the page with the example disk's
// first read and its re-read (doc/viewer.png is one).
import {spawnSync} from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

// Installed beside this file from its lock file, as scripts/test does.
const puppeteer = await import('puppeteer-core').then((module) => module.default, () => {
  console.error('viewer_test: no puppeteer-core: run npm ci --prefix tests/browser');
  process.exit(1);
});

const [viewerFolder, buildFolder, sourceFolder] = process.argv.slice(2).map((p) => path.resolve(p));
const program = (name) => path.join(buildFolder, name);
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'zdkview-test-'));
const examples = path.join(sourceFolder, 'examples');
let failures = 0;
let passes = 0;
// What the pages threw that they did not catch: none may.
const pageErrors = [];

// ---- The inputs: the examples, and damaged, cut and doubled ones ----

function inputFolder(name, files) {
  const folder = path.join(temp, name);
  for (const [relative, bytes] of files) {
    fs.mkdirSync(path.dirname(path.join(folder, relative)), {recursive: true});
    fs.writeFileSync(path.join(folder, relative), bytes);
  }
  return {folder, paths: files.map(([relative]) => relative)};
}

const example = (name) => fs.readFileSync(path.join(examples, name));
const side0 = example('side0.zdk');
const SETS = {
  disk: [['side0.zdk', side0], ['side1-low.zdk', example('side1-low.zdk')],
         ['side1-high.zdk', example('side1-high.zdk')]],
  reread: [['first-read.zdk', example('first-read.zdk')], ['reread.zdk', example('reread.zdk')]],
  // The same name three times: the page puts the later ones in folders of
  // their place, as here.
  many: [['side0.zdk', side0], ['2/side0.zdk', side0], ['3/side0.zdk', side0],
         ['side1-low.zdk', example('side1-low.zdk')]],
  bad: [['notes.txt', Buffer.from('not an image at all\n')],
        ['cut.zdk', side0.subarray(0, 5000)], ['side1-high.zdk', example('side1-high.zdk')],
        ['first-read.zdk', example('first-read.zdk')]],
  // A name that begins with '-', which the page gives the programs as
  // ./NAME, as here, so that none takes it for an option.
  dash: [['./-x.zdk', example('first-read.zdk')], ['reread.zdk', example('reread.zdk')]],
};

// Random images, some of them damaged, as the cross builds are compared on.
function corpusFolder(name) {
  const folder = path.join(temp, name);
  fs.mkdirSync(folder);
  const count = 12;
  native('make_corpus', [String(count), '31', folder], temp);
  return {folder, paths: Array.from({length: count}, (_, i) => `image${i}.zdk`)};
}

function native(name, args, cwd) {
  const run = spawnSync(program(name), args, {cwd, encoding: 'latin1'});
  return {status: run.status, out: run.stdout, err: run.stderr};
}

// ---- What zdkinfo's map says of each track ----

// The cells of zdkinfo's text map: '.', '#', '!', '*', or the number of copies.
function textMapCells(block) {
  const lines = block.split('\n');
  const cells = [[], []];
  for (let i = 0; i < lines.length; i++) {
    const match = /^  side ([01])  ([.#!*0-9+]+)$/.exec(lines[i]);
    if (match) cells[Number(match[1])].push(...match[2]);
  }
  return cells;
}

// data-state as zdkinfo's map and its JSON give it.
function expectedStates(block, sides) {
  const cells = textMapCells(block);
  return cells.flatMap((row, side) => row.map((mark, track) => {
    const duplicate = sides[side].duplicates.find((d) => d.track === track);
    let state = {'.': 'missing', '#': 'present', '!': 'damaged', '*': 'recoverable'}[mark];
    if (!state) state = mark === '2' ? (duplicate.identical ? 'identical' : 'differ') : 'many';
    return `${side}:${track}:${state}`;
  }));
}

// ---- The browser ----

// Chromium keeps its profile, crash reports, caches and settings in a home of
// its own in the test's folder, where the user's home would otherwise get
// them (~/.config/chromium/Crash Reports, whatever the profile).
async function launch() {
  const home = fs.mkdtempSync(path.join(temp, 'home-'));
  const args = ['--headless', '--disable-gpu', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--no-first-run',
                `--user-data-dir=${path.join(home, 'profile')}`,
                `--crash-dumps-dir=${path.join(home, 'crashes')}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const env = {...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
               XDG_CACHE_HOME: path.join(home, '.cache')};
  return puppeteer.launch({executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
                           headless: true, args, env});
}

// Serves the folder and nothing else, on a port of the system's choosing.
function serve(folder) {
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css'};
  const server = http.createServer((request, response) => {
    const name = path.join(folder, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!name.startsWith(folder + path.sep) || !fs.existsSync(name)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': types[path.extname(name)] || 'application/octet-stream'});
    response.end(fs.readFileSync(name));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function openPage(browser, base, requests, downloads, name = 'index.html') {
  const page = await browser.newPage();
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => pageErrors.push(error.message));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
  await page.goto(new URL(name, base).href);
  return page;
}

// Gives the files to the input and waits for the report of all of them.
async function give(page, set, expectedReadable) {
  const input = await page.$('#picker');
  await input.uploadFile(...set.paths.map((p) => path.join(set.folder, p)));
  await page.waitForFunction((count) => {
    const status = document.getElementById('status').textContent;
    return status.startsWith(`${count} image`);
  }, {timeout: 60000}, expectedReadable);
}

async function pageReport(page) {
  return page.evaluate(() => ({
    reports: [...document.querySelectorAll('#cards pre.report')].map((pre) => pre.textContent),
    cells: [...document.querySelectorAll('#cards section.card')].map((card) =>
      [...card.querySelectorAll('td.cell')].map((cell) =>
        `${cell.dataset.side}:${cell.dataset.track}:${cell.dataset.state}`)),
    messages: [...document.querySelectorAll('#files .message')].map((p) => p.textContent),
    bad: [...document.querySelectorAll('#files .message')].map((p) => p.classList.contains('bad')),
    legend: [...document.querySelectorAll('.legend .cell')].map((cell) => cell.dataset.state),
  }));
}

async function downloaded(folder, name) {
  const file = path.join(folder, name);
  for (let i = 0; i < 600; i++) {
    if (fs.existsSync(file)) {
      const bytes = fs.readFileSync(file);
      fs.unlinkSync(file);
      return bytes;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`no ${name} was downloaded`);
}

async function check(name, body) {
  try {
    await body();
    passes++;
    console.log(`ok: ${name}`);
  } catch (error) {
    failures++;
    console.log(`FAILED: ${name}\n${error.stack}`);
  }
}

// ---- The checks, for one way of opening the folder ----

async function checkReports(page, set) {
  const text = native('zdkinfo', ['--', ...set.paths], set.folder).out;
  const info = JSON.parse(native('zdkinfo', ['-j', '--', ...set.paths], set.folder).out);
  const blocks = text.replace(/\n$/, '').split('\n\n');
  const shown = await pageReport(page);
  assert.deepEqual(shown.reports, blocks);
  const scopes = info.images.map((image) => image.sides);
  if (info.together) scopes.push(info.together.sides);
  // A card without a map is one of an image that holds no track.
  const expected = scopes.map((sides, i) => expectedStates(blocks[i], sides));
  assert.deepEqual(shown.cells, expected);
  // Every state that a map shows has its mark in the legend.
  for (const cell of shown.cells.flat()) {
    assert.ok(shown.legend.includes(cell.split(':')[2]), `${cell}: not in the legend`);
  }
  return {info, shown};
}

const PICK_CHOICES = [
  {form: {}, args: []},
  {form: {prefer: 'first', order: 'track'}, args: ['--prefer=first', '--order=track']},
  {form: {side: '1', tracks: '0-12', pack: true}, args: ['--side=1', '--tracks=0-12', '--pack']},
  {form: {all: true, order: 'side'}, args: ['--all', '--order=side']},
];

async function setChoices(page, form) {
  await page.evaluate((values) => {
    const controls = document.getElementById('pick-form').elements;
    controls.side.value = values.side || '';
    controls.tracks.value = values.tracks || '';
    controls.prefer.value = values.prefer || 'last';
    controls.order.value = values.order || 'read';
    controls.all.checked = Boolean(values.all);
    controls['drop-damaged'].checked = Boolean(values.dropDamaged);
    controls.pack.checked = Boolean(values.pack);
  }, form);
}

// Runs the program here and clicks its button there: the page shows the
// program's words, its DEST under the name of the download, and downloads
// the same bytes, or nothing where the program wrote nothing.
async function checkMakes(page, button, name, args, set, downloads) {
  const dest = path.join(temp, `native-${name}`);
  fs.rmSync(dest, {force: true});
  const run = native(args[0], [...args.slice(1), ...set.paths, dest], set.folder);
  const runs = await page.$eval('#result', (result) => Number(result.dataset.runs || 0));
  await page.click(button);
  await page.waitForFunction((before) =>
    Number(document.getElementById('result').dataset.runs || 0) > before, {timeout: 60000}, runs);
  const shown = await page.$eval('#result pre', (pre) => pre.textContent);
  const words = [run.out, run.err].filter(Boolean).join('\n').replaceAll(dest, name);
  assert.equal(shown, words, `${args.join(' ')}: the words differ`);
  if (run.status === 0) {
    assert.ok(Buffer.from(await downloaded(downloads, name)).equals(fs.readFileSync(dest)),
              `${args.join(' ')}: the image differs`);
  } else {
    assert.equal(await page.$('#result a[download]'), null, `${args.join(' ')}: a download`);
  }
}

async function checkPick(page, set, downloads) {
  for (const choice of PICK_CHOICES) {
    await setChoices(page, choice.form);
    await checkMakes(page, '#pick', 'clean.zdk', ['zdkpick', ...choice.args, '--'], set, downloads);
  }
}

async function checkMerge(page, set, downloads) {
  await checkMakes(page, '#merge', 'merged.zdk', ['zdkmerge', '-b'], set, downloads);
}

async function checkOrigin(browser, label, base) {
  const requests = [];
  const downloads = fs.mkdtempSync(path.join(temp, 'downloads-'));
  const sets = Object.fromEntries(Object.entries(SETS).map(([name, files]) =>
    [name, inputFolder(`${label}-${name}`, files)]));
  sets.corpus = corpusFolder(`${label}-corpus`);

  for (const name of ['disk', 'reread', 'many', 'dash', 'corpus']) {
    await check(`${label}: ${name}: the report and the map are zdkinfo's`, async () => {
      const page = await openPage(browser, base, requests, downloads);
      await give(page, sets[name], sets[name].paths.length);
      await checkReports(page, sets[name]);
      await check(`${label}: ${name}: Make clean image is zdkpick's`,
                  () => checkPick(page, sets[name], downloads));
      await check(`${label}: ${name}: Merge is zdkmerge -b's`,
                  () => checkMerge(page, sets[name], downloads));
      await page.close();
    });
  }

  await check(`${label}: bad files give their message and the page goes on`, async () => {
    const page = await openPage(browser, base, requests, downloads);
    const bad = sets.bad;
    await give(page, bad, bad.paths.length);
    const {info, shown} = await checkReports(page, bad);
    assert.equal(shown.messages[0], info.images[0].damage.text);
    assert.equal(shown.messages[1], info.images[1].damage.text);
    // Not an image, cut short, sound, a damaged record: each damaged file's
    // message is marked as bad.
    assert.deepEqual(shown.bad, [true, true, false, true]);
    await checkMerge(page, bad, downloads);
    // Three more: the report is of all six now.
    await give(page, sets.disk, bad.paths.length + sets.disk.paths.length);
    await page.close();
  });

  await check(`${label}: a file of hundreds of megabytes is refused beside the others`, async () => {
    const page = await openPage(browser, base, requests, downloads);
    const large = inputFolder(`${label}-large`, [['side0.zdk', side0]]);
    // Sparse: it takes no room, and the page refuses it by its size.
    fs.writeFileSync(path.join(large.folder, 'large.zdk'), '');
    fs.truncateSync(path.join(large.folder, 'large.zdk'), 300 * 1024 * 1024);
    await give(page, {folder: large.folder, paths: ['large.zdk', 'side0.zdk']}, 1);
    await checkReports(page, large);
    const {messages, bad} = await pageReport(page);
    assert.equal(messages[0], `too large for an image (${300 * 1024 * 1024} bytes): not read`);
    assert.deepEqual(bad, [true, false]);
    await page.close();
  });

  await check(`${label}: an image moved down moves in the report`, async () => {
    const page = await openPage(browser, base, requests, downloads);
    await give(page, sets.reread, 2);
    await page.click('#files li:first-child [data-action="down"]');
    await page.waitForFunction(() =>
      document.querySelector('#cards h3').textContent === '1. reread.zdk');
    await checkReports(page, {folder: sets.reread.folder, paths: [...sets.reread.paths].reverse()});
    await page.close();
  });

  await check(`${label}: images dropped on the page are read as chosen ones are`, async () => {
    const page = await openPage(browser, base, requests, downloads);
    const disk = sets.disk;
    const files = disk.paths.map((p) => [p, fs.readFileSync(path.join(disk.folder, p)).toString('base64')]);
    await page.evaluate((named) => {
      const transfer = new DataTransfer();
      for (const [name, base64] of named) {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([bytes], name));
      }
      document.getElementById('drop').dispatchEvent(
        new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
    }, files);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('3 images'));
    await checkReports(page, disk);
    await page.close();
  });

  await check(`${label}: no request leaves the folder, and nothing failed in the page`, () => {
    assert.deepEqual(pageErrors, []);
    const outside = requests.filter((url) => !url.startsWith(base) && !/^(blob|data):/.test(url));
    assert.deepEqual(outside, []);
    assert.ok(requests.some((url) => url.endsWith('zdkview.js')));
  });
}

// The time from the files' arrival to the first cell of a map, in a page
// whose core has started, as it has by the time a user drops anything.
async function mapDelay(browser, base) {
  const page = await openPage(browser, base, [], temp);
  await page.waitForSelector('html[data-core="ready"]');
  await page.evaluate(() => {
    window.mapDelay = new Promise((resolve) => {
      document.getElementById('picker').addEventListener('change', () => {
        const start = performance.now();
        new MutationObserver((changes, observer) => {
          if (document.querySelector('#cards td.cell')) {
            observer.disconnect();
            resolve(performance.now() - start);
          }
        }).observe(document.getElementById('cards'), {childList: true, subtree: true});
      }, {capture: true});
    });
  });
  const set = inputFolder('delay', [['side0.zdk', side0]]);
  const input = await page.$('#picker');
  await input.uploadFile(path.join(set.folder, 'side0.zdk'));
  const delay = await page.evaluate(() => window.mapDelay);
  await page.close();
  return delay;
}

async function layout(browser, base) {
  const page = await openPage(browser, base, [], temp);
  // The first read of the example disk and its re-read: every kind of track.
  const set = inputFolder('layout', SETS.reread);
  for (const width of [1280, 390]) {
    await page.setViewport({width, height: 900});
    if (width === 1280) await give(page, set, 2);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(overflow <= width, `the page is ${overflow} px wide at ${width}`);
  }
  // Every control has a name, and every cell is described.
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll('button, input, select, td.cell')].filter((node) => {
      const label = node.getAttribute('aria-label') || node.labels?.[0]?.textContent ||
                    node.textContent;
      return !label || !label.trim();
    }).length);
  assert.equal(unnamed, 0);
  await page.focus('#cards td.cell[tabindex="0"]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.track), '1');
  // From the last track of side 1 nothing is further down: the focus
  // stays there, the map's one tab stop with it, and nothing is thrown.
  const errors = pageErrors.length;
  for (const key of ['End', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(key);
  const stop = await page.evaluate(() => {
    const cell = document.activeElement;
    const stops = cell.closest('table').querySelectorAll('td.cell[tabindex="0"]');
    return {side: cell.dataset.side, last: !cell.nextElementSibling,
            stops: stops.length, focused: stops[0] === cell};
  });
  assert.deepEqual(stop, {side: '1', last: true, stops: 1, focused: true});
  assert.deepEqual(pageErrors.slice(errors), []);
  // A track clicked and then left by the keys leaves no tab stop behind.
  await page.click('#cards section.card td.cell[data-side="0"][data-track="0"]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.closest('table')
    .querySelectorAll('td.cell[tabindex="0"]').length), 1);
  await page.setViewport({width: 1280, height: 900});
  if (process.env.ZDKVIEW_SCREENSHOT) {
    // The track whose copies differ, one of them damaged, tells its copies.
    await page.focus('#cards [data-report="together"] td[data-side="1"][data-track="12"]');
    await page.screenshot({path: process.env.ZDKVIEW_SCREENSHOT, fullPage: true});
  }
  await page.close();
}

// The benchmark page's decoding rates against this machine's build of the
// same code, in pairs taken one right after the other: each shape's median
// ratio with its range, against the goal of a quarter.
async function decodeRatios(browser, base) {
  const page = await openPage(browser, base, [], temp, 'bench.html');
  const ratios = [];
  for (let pair = 0; pair < 5; pair++) {
    const nativeRates = native('zdkview_decode_bench', [], temp).out.trim().split('\n')
      .map((line) => line.split('\t'));
    await page.click('#bench');
    await page.waitForFunction(() => window.zdkviewRates && !document.getElementById('bench').disabled);
    const pageRates = await page.evaluate(() => {
      const rates = window.zdkviewRates;
      window.zdkviewRates = null;
      return rates;
    });
    ratios.push(nativeRates.map(([name, rate], shape) => ({name, page: pageRates[shape],
                                                           ratio: pageRates[shape] / rate})));
  }
  await page.close();
  return ratios[0].map(({name}, shape) => {
    const sorted = ratios.map((pair) => pair[shape]).sort((a, b) => a.ratio - b.ratio);
    const median = sorted[2];
    return `${name}: ${median.page.toFixed(0)} MB/s in the page, ${median.ratio.toFixed(2)} of ` +
           `this machine's build (${sorted[0].ratio.toFixed(2)}-${sorted[4].ratio.toFixed(2)}; ` +
           `goal at least 0.25): ${median.ratio >= 0.25 ? 'met' : 'NOT MET'}`;
  });
}

const browser = await launch();
const server = await serve(viewerFolder);
try {
  await checkOrigin(browser, 'file', pathToFileURL(viewerFolder + path.sep).href);
  await checkOrigin(browser, 'http', `http://127.0.0.1:${server.address().port}/`);
  await check('the page reads well at 1280 and 390 px, by keyboard too',
              () => layout(browser, pathToFileURL(viewerFolder + path.sep).href));
  for (const line of await decodeRatios(browser, pathToFileURL(viewerFolder + path.sep).href)) {
    console.log(`decoding ${line}`);
  }
  const delays = [];
  for (let i = 0; i < 5; i++) delays.push(await mapDelay(browser, pathToFileURL(viewerFolder + path.sep).href));
  delays.sort((a, b) => a - b);
  console.log(`map shown after the files came: median ${delays[2].toFixed(1)} ms ` +
              `(${delays[0].toFixed(1)}-${delays[4].toFixed(1)}) of 5`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(temp, {recursive: true, force: true});
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
