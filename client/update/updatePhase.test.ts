import { expect, test } from 'vitest';
import { updateButtonBusy, updateButtonLabel, type UpdatePhase } from './updatePhase';

const phase = (p: Partial<UpdatePhase>): UpdatePhase => ({
  version: '0.1.3',
  notes: null,
  phase: 'ready',
  received: 0,
  total: null,
  ...p,
});

test.each([
  [null, null, false],
  [phase({}), 'Update to 0.1.3', false],
  [phase({ version: '1.0.0-rc.1' }), 'Update to 1.0.0-rc.1', false],
  [phase({ phase: 'installing', received: 10, total: 10 }), 'Installing…', true],
  [phase({ phase: 'downloading' }), 'Downloading…', true],
  [phase({ phase: 'downloading', received: 500, total: 0 }), 'Downloading…', true],
  [phase({ phase: 'downloading', received: 500, total: -1 }), 'Downloading…', true],
  [phase({ phase: 'downloading', received: 0, total: 200 }), 'Downloading 0%', true],
  [phase({ phase: 'downloading', received: 199, total: 200 }), 'Downloading 99%', true],
  [phase({ phase: 'downloading', received: 200, total: 200 }), 'Downloading 100%', true],
  // A server that sends more than it announced never shows more than 100.
  [phase({ phase: 'downloading', received: 450, total: 200 }), 'Downloading 100%', true],
])('%j shows %j, busy %s', (update, label, busy) => {
  expect(updateButtonLabel(update)).toBe(label);
  expect(updateButtonBusy(update)).toBe(busy);
});
