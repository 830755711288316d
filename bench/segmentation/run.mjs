/* global process, console, URL, Buffer, window */
// Benchmark of background removal: the time to segment one 1024 × 1024 picture with the
// client's own worker code on WebAssembly, in Chromium, with one thread and with all of
// the machine's, for the development model and for an IS-Net-sized model.
//
//   node bench/segmentation/run.mjs [--runs 3] [--models dev,isnet,<folder>] [--threads 1,all]
//
// The IS-Net model is the published general-use fp16 IS-Net from the npm package
// @imgly/background-removal-data (AGPL-3.0), fetched with `npm pack` into .local/bench/
// for measuring only: it is never shipped, bundled or committed. Prints, per model and
// thread count, the first request (model loaded from the cache, then one run) and the
// later runs (median and fastest). It asserts nothing about time.

import { execFileSync } from 'node:child_process';
import {
  createReadStream,
  existsSync,
  mkdirSync,
  readFileSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { availableParallelism, loadavg } from 'node:os';
import { dirname, extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { boardFigure } from '../figures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const work = join(root, '.local/bench/segmentation');

const { values } = parseArgs({
  options: {
    runs: { type: 'string', default: '3' },
    models: { type: 'string', default: 'dev,isnet' },
    threads: { type: 'string', default: '1,all' },
    chromium: { type: 'string', default: process.env.CHROMIUM ?? '/usr/bin/chromium' },
  },
});

const ISNET_PACKAGE = '@imgly/background-removal-data@1.4.5';
// The package's fp16 IS-Net, listed in its resources.json as pieces to join.
const ISNET_RESOURCE = '/models/medium';
// IS-Net's own normalisation: the colour scaled to 0 … 1, shifted by -0.5.
const PREPROCESSOR = {
  do_normalize: true,
  do_pad: false,
  do_rescale: true,
  do_resize: true,
  feature_extractor_type: 'ImageFeatureExtractor',
  image_mean: [0.5, 0.5, 0.5],
  image_std: [1, 1, 1],
  resample: 2,
  rescale_factor: 1 / 255,
  size: { height: 1024, width: 1024 },
};

function devModel() {
  const dir = join(work, 'models/dev');
  execFileSync('/usr/bin/python3', [join(root, 'scripts/dev-model/make_model.py'), dir], {
    stdio: 'inherit',
  });
  return dir;
}

function isnetModel() {
  const dir = join(work, 'models/isnet');
  const model = join(dir, 'onnx/model_fp16.onnx');
  if (existsSync(model)) return dir;
  const download = join(root, '.local/bench/isnet');
  mkdirSync(download, { recursive: true });
  console.error(`fetching ${ISNET_PACKAGE} from the npm registry (about 136 MB, once)…`);
  const tarball = execFileSync('npm', ['pack', ISNET_PACKAGE, '--silent'], { cwd: download })
    .toString()
    .trim()
    .split('\n')
    .pop();
  const archive = join(download, tarball);
  const listing = execFileSync('tar', ['xzf', archive, '-O', 'package/dist/resources.json']);
  const resource = JSON.parse(listing.toString())[ISNET_RESOURCE];
  if (!resource) throw new Error(`${ISNET_PACKAGE} lists no ${ISNET_RESOURCE}`);
  const names = resource.chunks.map((c) => `package/dist/${c.hash}`);
  execFileSync('tar', ['xzf', archive, '-C', download, ...names]);
  const parts = resource.chunks.map((c) => {
    const part = readFileSync(join(download, `package/dist/${c.hash}`));
    if (part.length !== c.offsets[1] - c.offsets[0]) throw new Error(`piece ${c.hash} is cut`);
    return part;
  });
  mkdirSync(join(dir, 'onnx'), { recursive: true });
  writeFileSync(join(dir, 'config.json'), JSON.stringify({ model_type: 'isnet' }));
  writeFileSync(join(dir, 'preprocessor_config.json'), JSON.stringify(PREPROCESSOR));
  writeFileSync(model, Buffer.concat(parts));
  return dir;
}

async function buildSite() {
  const outDir = join(work, 'site');
  await build({
    configFile: false,
    root,
    logLevel: 'warn',
    base: './',
    build: {
      outDir,
      emptyOutDir: true,
      target: 'chrome102',
      assetsInlineLimit: 0,
      modulePreload: false,
      rollupOptions: { input: join(here, 'page.ts'), output: { entryFileNames: 'page.js' } },
    },
  });
  writeFileSync(
    join(outDir, 'index.html'),
    '<!doctype html><meta charset="utf-8"><title>segmentation</title><script type="module" src="page.js"></script>',
  );
  return outDir;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
};

// Serves the page cross-origin isolated (the runtime needs shared memory for threads),
// and the models under /models/.
function serve(site, models) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const [base, rest] = path.startsWith('/models/')
      ? [models, path.slice(8)]
      : [site, path.slice(1) || 'index.html'];
    const file = resolve(base, rest);
    if (!file.startsWith(base + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Length': statSync(file).size,
      'Cross-Origin-Opener-Policy': 'same-origin',
      'Cross-Origin-Embedder-Policy': 'require-corp',
    });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

const median = (list) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`.padStart(9);

const wanted = values.models.split(',');
const models = {};
if (wanted.includes('dev')) models.dev = devModel();
if (wanted.includes('isnet')) models.isnet = isnetModel();
// Any other name is a model folder already under .local/bench/segmentation/models/ (the
// same three files), e.g. a converted variant to compare.
for (const name of wanted) {
  if (name in models) continue;
  const dir = join(work, 'models', name);
  if (!existsSync(join(dir, 'onnx/model_fp16.onnx'))) throw new Error(`no model folder ${dir}`);
  models[name] = dir;
}
const modelsDir = join(work, 'models');
const site = await buildSite();
const server = await serve(site, modelsDir);
const origin = `http://127.0.0.1:${server.address().port}`;
const cores = availableParallelism();
const threadCounts = values.threads.split(',').map((t) => (t === 'all' ? cores : Number(t)));

const browser = await chromium.launch({
  executablePath: values.chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  // Other work on the machine takes its share of the cores: the load says how much.
  const load = () => loadavg()[0].toFixed(1);
  console.log(
    `machine: ${cores} cores, load ${load()}; ${values.runs} runs after the first request; WebAssembly`,
  );
  for (const name of Object.keys(models)) {
    const bytes = statSync(join(models[name], 'onnx/model_fp16.onnx')).size;
    console.log(`\nmodel ${name} (${(bytes / 1e6).toFixed(1)} MB)`);
    for (const threads of threadCounts) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(`${origin}/index.html`);
      await page.waitForFunction(() => 'runSegmentationBench' in window);
      const r = await page.evaluate((o) => window.runSegmentationBench(o), {
        model: name,
        threads,
        runs: Number(values.runs),
      });
      console.log(
        `  ${String(threads).padStart(2)} thread${threads === 1 ? ' ' : 's'}: first request${seconds(r.firstMs)}, ` +
          `later runs median${seconds(median(r.runsMs))}, fastest${seconds(Math.min(...r.runsMs))}` +
          `   (${r.engine}, isolated: ${r.crossOriginIsolated}, mean mask ${r.meanMask.toFixed(0)})`,
      );
      const label = `segmentation, ${name}, ${threads} thread${threads === 1 ? '' : 's'}`;
      boardFigure({
        figure: `${label}, first request`,
        value: r.firstMs / 1000,
        unit: 's',
        better: 'lower',
      });
      boardFigure({
        figure: `${label}, later runs`,
        value: median(r.runsMs) / 1000,
        unit: 's',
        better: 'lower',
      });
      await context.close();
    }
  }
  console.log(`\nload at the end: ${load()}`);
} finally {
  await browser.close();
  server.close();
}
