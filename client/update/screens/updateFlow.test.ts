import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ConfirmOptions } from '../../core/kit/dialogs';
import { fail, ok, type OpResult } from '../../core/opResult';
import { mountUpdates } from '../index';
import { CHECK_INTERVAL_MS, FINISH_FIRST, FIRST_CHECK_MS, UpdateFlow } from './updateFlow';
import type { UpdateInfo, UpdatePhase } from '../updatePhase';

type Install = (
  onProgress: (received: number, total: number | null) => void,
  onInstalling: () => void,
) => Promise<OpResult>;

/** A flow with every outside part replaced, and what it did. */
function setup(
  options: {
    found?: UpdateInfo | null;
    answer?: boolean | (() => Promise<boolean>);
    install?: Install;
  } = {},
) {
  const phases: (UpdatePhase | null)[] = [];
  const toasts: [string, string][] = [];
  const questions: ConfirmOptions[] = [];
  const guard = { call: false, upload: false };
  const service = {
    checkForUpdate: vi.fn(async () => (options.found === undefined ? ready : options.found)),
    installUpdate: vi.fn<Install>(options.install ?? (async () => ok())),
  };
  const flow = new UpdateFlow({
    service,
    isCallActive: () => guard.call,
    isUploadRunning: () => guard.upload,
    confirm: async (question) => {
      questions.push(question);
      const answer = options.answer ?? true;
      return typeof answer === 'function' ? answer() : answer;
    },
    toast: (message, type) => toasts.push([message, type]),
    onChange: (phase) => phases.push(phase),
  });
  return { flow, service, phases, toasts, questions, guard };
}

const ready: UpdateInfo = { version: '0.1.3', notes: 'Faster sync.' };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('periodic check', () => {
  test('first 30 seconds after mounting, then every 4 hours, never after dispose', async () => {
    const { flow, service } = setup({ found: null });
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(service.checkForUpdate).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(service.checkForUpdate).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - 1);
    expect(service.checkForUpdate).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(service.checkForUpdate).toHaveBeenCalledTimes(2);
    flow.dispose();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 3);
    expect(service.checkForUpdate).toHaveBeenCalledTimes(2);
  });

  test('a found update becomes "ready"; a newer one replaces it; finding nothing keeps it', async () => {
    const { flow, service } = setup();
    await flow.check();
    expect(flow.phase).toEqual({ ...ready, phase: 'ready', received: 0, total: null });
    service.checkForUpdate.mockResolvedValueOnce({ version: '0.1.4', notes: null });
    await flow.check();
    expect(flow.phase?.version).toBe('0.1.4');
    service.checkForUpdate.mockResolvedValueOnce(null);
    await flow.check();
    expect(flow.phase?.version).toBe('0.1.4');
  });

  test('no check while an update downloads', async () => {
    let finish: (r: OpResult) => void = () => {};
    const { flow, service } = setup({ install: () => new Promise((r) => (finish = r)) });
    await flow.check();
    const pressed = flow.press();
    await vi.waitFor(() => expect(flow.phase?.phase).toBe('downloading'));
    await flow.check();
    expect(service.checkForUpdate).toHaveBeenCalledTimes(1);
    finish(ok());
    await pressed;
  });
});

describe('the button', () => {
  test.each([
    ['a call', { call: true, upload: false }],
    ['an upload', { call: false, upload: true }],
  ])('during %s only says to finish it first', async (_what, state) => {
    const { flow, guard, toasts, questions, service } = setup();
    await flow.check();
    Object.assign(guard, state);
    await flow.press();
    expect(toasts).toEqual([[FINISH_FIRST, 'info']]);
    expect(questions).toEqual([]);
    expect(service.installUpdate).not.toHaveBeenCalled();
  });

  test('asks first, with the release notes or the stock sentence', async () => {
    for (const notes of ['Faster sync.', null]) {
      const { flow, questions } = setup({ found: { version: '0.1.3', notes }, answer: false });
      await flow.check();
      await flow.press();
      expect(questions).toEqual([
        {
          title: 'Update to version 0.1.3?',
          message:
            `${notes ?? 'Fixes and improvements.'} The update is about 10 MB, and the app ` +
            'restarts to finish; queued messages and files stay on this device.',
          confirmLabel: 'Download and restart',
          cancelLabel: 'Later',
          danger: false,
        },
      ]);
    }
  });

  test('"Later" leaves the button ready, and so does the next check', async () => {
    const { flow, service, phases } = setup({ answer: false });
    await flow.check();
    await flow.press();
    expect(service.installUpdate).not.toHaveBeenCalled();
    service.checkForUpdate.mockResolvedValueOnce(null);
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(phases.at(-1)?.phase).toBe('ready');
  });

  test('a confirmed install walks through downloading and installing', async () => {
    const { flow, phases } = setup({
      install: async (progress, installing) => {
        progress(0, 1000);
        progress(400, 1000);
        installing();
        return ok();
      },
    });
    await flow.check();
    await flow.press();
    expect(phases.map((p) => p && [p.phase, p.received, p.total])).toEqual([
      ['ready', 0, null],
      ['downloading', 0, null],
      ['downloading', 0, 1000],
      ['downloading', 400, 1000],
      ['installing', 400, 1000],
    ]);
  });

  test('a failed install returns to ready with the error toast', async () => {
    const { flow, toasts } = setup({
      install: async (progress) => {
        progress(10, 100);
        return fail('The update could not be installed.');
      },
    });
    await flow.check();
    await flow.press();
    expect(flow.phase).toEqual({ ...ready, phase: 'ready', received: 0, total: null });
    expect(toasts).toEqual([['The update could not be installed.', 'error']]);
  });

  test('nothing happens in any phase but ready, nor twice at once', async () => {
    const { flow, questions } = setup({ answer: false });
    await flow.press(); // no update known
    await flow.check();
    await Promise.all([flow.press(), flow.press()]);
    expect(questions).toHaveLength(1);
  });

  test('an unmounted screen starts no install after the question', async () => {
    let answer: (yes: boolean) => void = () => {};
    const { flow, service, phases } = setup({ answer: () => new Promise((r) => (answer = r)) });
    await flow.check();
    const pressed = flow.press();
    flow.dispose();
    answer(true);
    await pressed;
    expect(service.installUpdate).not.toHaveBeenCalled();
    expect(phases).toHaveLength(1);
  });
});

describe('mountUpdates', () => {
  test('places a button that shows the flow and acts on a click; dispose takes it out', async () => {
    const header = document.createElement('div');
    const install = vi.fn<Install>(async (progress) => {
      progress(50, 200);
      return new Promise(() => {});
    });
    const control = mountUpdates({
      place: (button) => {
        header.append(button);
        return { dispose: () => button.remove() };
      },
      isCallActive: () => false,
      isUploadRunning: () => false,
      service: { checkForUpdate: async () => ready, installUpdate: install },
      confirm: async () => true,
    });
    const button = header.querySelector('button')!;
    expect(button.className).toBe('app-header__update');
    expect(button.hidden).toBe(true);
    await control.flow.check();
    expect([button.hidden, button.textContent, button.disabled]).toEqual([
      false,
      'Update to 0.1.3',
      false,
    ]);
    button.click();
    await vi.waitFor(() => expect(button.textContent).toBe('Downloading 25%'));
    expect([button.disabled, button.getAttribute('aria-busy')]).toEqual([true, 'true']);
    control.dispose();
    expect(header.children).toHaveLength(0);
  });
});
