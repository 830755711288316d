// Models the background-removal specs download: the development model that stage 40
// stored, and models of random bytes that a spec stores under names of its own with
// `admin put-model`, as an operator would.

import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ModelManifest } from '../../../client/background_removal/model';

export const PIECE = 4194304;
export const MODEL_ID = 'isnet-general/440dea96';
export const MODEL_PATH = 'onnx/model_fp16.onnx';

/** The development model's files as stage 40 made and stored them. */
export function devModel(): ModelManifest {
  const dir = process.env.TESSIVO_TEST_DEV_MODEL_DIR;
  if (!dir) throw new Error('TESSIVO_TEST_DEV_MODEL_DIR is not set (run through ./test 40 70)');
  const paths = ['config.json', 'preprocessor_config.json', MODEL_PATH];
  return {
    id: MODEL_ID,
    files: paths.map((path) => ({ path, bytes: statSync(join(dir, path)).size })),
  };
}

/**
 * Stores a model of random bytes under a new name: small JSON files and a model file of
 * four pieces and a bit (it cannot be loaded, only downloaded).
 */
export function storeRandomModel(): ModelManifest {
  const id = `e2e-download/${crypto.randomUUID()}`;
  const dir = mkdtempSync(join(tmpdir(), 'tessivo-model-'));
  const files = [
    { path: 'config.json', body: Buffer.from('{"model_type":"isnet"}') },
    { path: 'preprocessor_config.json', body: Buffer.from('{"do_resize":true}') },
    { path: MODEL_PATH, body: randomBytes(4 * PIECE + 1000) },
  ];
  try {
    mkdirSync(join(dir, 'onnx'));
    for (const f of files) writeFileSync(join(dir, f.path), f.body);
    execFileSync(process.env.TESSIVO_TEST_BACKEND_BIN ?? '', ['admin', 'put-model', dir, id], {
      env: {
        ...process.env,
        TESSIVO_DATABASE_URL: process.env.TESSIVO_TEST_DATABASE_URL ?? '',
        TESSIVO_STORAGE_DIR: process.env.TESSIVO_TEST_STORAGE_DIR ?? '',
      },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return { id, files: files.map((f) => ({ path: f.path, bytes: f.body.length })) };
}
