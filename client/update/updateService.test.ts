import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { ShellBridge, ShellCommand } from '../core/shell';
import { INSTALL_FAILED, NO_UPDATE_WAITING, UpdateService } from './updateService';

const description = {
  handle: 4,
  currentVersion: '0.1.2',
  version: '0.1.3',
  date: '2024-05-01T12:00:00Z',
  body: 'Faster sync.',
  rawJson: {},
};

/**
 * The desktop host's bridge as the interface sees it: answers per command, and for an
 * install the channel messages it sends (in the order given) before it answers.
 */
function fakeHost(
  answers: Partial<Record<ShellCommand, () => Promise<unknown>>>,
  events: unknown[] = [],
) {
  const calls: { command: ShellCommand; args: unknown }[] = [];
  let channel: ((message: unknown) => void) | null = null;
  const bridge: ShellBridge = {
    invoke: (command, args) => {
      calls.push({ command, args });
      if (command === 'shell.installUpdate') for (const event of events) channel?.(event);
      if (command === 'shell.restart') return new Promise(() => {});
      return answers[command]?.() ?? Promise.reject(new Error(`unexpected ${command}`));
    },
    listen: (handler) => {
      channel = handler;
      return { id: 11, close: () => (channel = null) };
    },
  };
  return { bridge, calls, service: new UpdateService({ bridge: () => bridge }) };
}

const event = (index: number, name: string, data?: unknown) => ({
  index,
  message: data === undefined ? { event: name } : { event: name, data },
});

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  log = vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('checkForUpdate', () => {
  test('outside the desktop host there is nothing to ask', async () => {
    const service = new UpdateService({ bridge: () => null });
    expect(await service.checkForUpdate()).toBeNull();
    expect(await service.installUpdate(vi.fn(), vi.fn())).toEqual({
      ok: false,
      message: NO_UPDATE_WAITING,
    });
  });

  test('asks the host with a 30-second limit and gives the version and notes', async () => {
    const { service, calls } = fakeHost({ 'shell.checkUpdate': async () => description });
    expect(await service.checkForUpdate()).toEqual({ version: '0.1.3', notes: 'Faster sync.' });
    expect(calls).toEqual([{ command: 'shell.checkUpdate', args: { timeout: 30000 } }]);
  });

  test('notes are none when the release has none', async () => {
    const { service } = fakeHost({
      'shell.checkUpdate': async () => ({ ...description, body: null }),
    });
    expect(await service.checkForUpdate()).toEqual({ version: '0.1.3', notes: null });
  });

  test.each([
    // the host's refusal, logged?
    ['the release document: could not connect to the server', false],
    ['the release document: DNS lookup failed', false],
    ['the release document: the server timed out', false],
    ['Request TIMEOUT', false],
    ['time out', false],
    ['network error, Failure when receiving data', false],
    ['error sending request for url', false],
    ['updates are not available in this version', true],
    ['the release document has no download for linux-x86_64', true],
    ["the release document's `pub_date` is not an RFC 3339 date-time", true],
  ])('a failed check gives none; "%s" is logged: %s', async (reason, logged) => {
    const failure = new Error(reason);
    const { service } = fakeHost({ 'shell.checkUpdate': () => Promise.reject(failure) });
    expect(await service.checkForUpdate()).toBeNull();
    if (logged) expect(log).toHaveBeenCalledWith('[tessivo] update.check', failure);
    else expect(log).not.toHaveBeenCalled();
  });

  test('an answer that is not a description counts as a failure', async () => {
    for (const answer of [{ version: '0.1.3' }, { handle: 'x', version: '0.1.3' }, 'update', 5]) {
      const { service } = fakeHost({ 'shell.checkUpdate': async () => answer });
      expect(await service.checkForUpdate()).toBeNull();
    }
    expect(log).toHaveBeenCalledTimes(4);
  });

  test('a check that finds nothing drops the pending update; a failed one keeps it', async () => {
    let answer: () => Promise<unknown> = async () => description;
    const host = fakeHost({
      'shell.checkUpdate': () => answer(),
      'shell.installUpdate': () => Promise.reject(new Error('download broke')),
    });
    await host.service.checkForUpdate();
    answer = () => Promise.reject(new Error('could not connect'));
    await host.service.checkForUpdate();
    await host.service.installUpdate(vi.fn(), vi.fn());
    expect(host.calls.at(-1)).toEqual({
      command: 'shell.installUpdate',
      args: { handle: 4, channel: 11 },
    });
    answer = async () => null;
    await host.service.checkForUpdate();
    expect(await host.service.installUpdate(vi.fn(), vi.fn())).toEqual({
      ok: false,
      message: NO_UPDATE_WAITING,
    });
  });
});

describe('installUpdate', () => {
  test('reports progress in the channel order, then installing, then restarts', async () => {
    const events = [
      event(2, 'Progress', { chunkLength: 300 }),
      event(0, 'Started', { contentLength: 1000 }),
      event(1, 'Progress', { chunkLength: 200 }),
      { index: 4, end: true },
      event(3, 'Finished'),
    ];
    const host = fakeHost(
      { 'shell.checkUpdate': async () => description, 'shell.installUpdate': async () => null },
      events,
    );
    await host.service.checkForUpdate();
    const reports: string[] = [];
    const result = await host.service.installUpdate(
      (received, total) => reports.push(`${received}/${total}`),
      () => reports.push('installing'),
    );
    expect(result).toEqual({ ok: true, value: undefined });
    expect(reports).toEqual(['0/1000', '200/1000', '500/1000', 'installing']);
    expect(host.calls.map((c) => c.command)).toEqual([
      'shell.checkUpdate',
      'shell.installUpdate',
      'shell.restart',
    ]);
  });

  test('a download of unknown length reports no total', async () => {
    const host = fakeHost(
      { 'shell.checkUpdate': async () => description, 'shell.installUpdate': async () => null },
      [event(0, 'Started', {}), event(1, 'Progress', { chunkLength: 64 }), event(2, 'Finished')],
    );
    await host.service.checkForUpdate();
    const reports: [number, number | null][] = [];
    await host.service.installUpdate((r, t) => reports.push([r, t]), vi.fn());
    expect(reports).toEqual([
      [0, null],
      [64, null],
    ]);
  });

  test('a failed install is logged, says nothing has changed, and does not restart', async () => {
    const failure = new Error('the update failed its signature check: signed with another key');
    const host = fakeHost(
      {
        'shell.checkUpdate': async () => description,
        'shell.installUpdate': () => Promise.reject(failure),
      },
      [event(0, 'Started', { contentLength: 10 }), event(1, 'Finished')],
    );
    await host.service.checkForUpdate();
    const installing = vi.fn();
    expect(await host.service.installUpdate(vi.fn(), installing)).toEqual({
      ok: false,
      message: INSTALL_FAILED,
    });
    expect(installing).toHaveBeenCalledTimes(1);
    expect(log).toHaveBeenCalledWith('[tessivo] update.install', failure);
    expect(host.calls.map((c) => c.command)).not.toContain('shell.restart');
  });
});
