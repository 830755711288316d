import { afterEach, describe, expect, test, vi } from 'vitest';
import { openLink, type ShellBridge } from './shell';

function installBridge(invoke: ShellBridge['invoke']): void {
  window.ShellBridge = { invoke };
}

afterEach(() => {
  delete window.ShellBridge;
});

describe('openLink', () => {
  test.each([
    'mailto:crew@example.com',
    'tel:+4712345678',
    'file:///etc/passwd',
    'javascript:alert(1)',
    'ftp://example.com/file',
    '/chat',
    'example.com',
    'https://',
    'https://:443/',
    '',
  ])('does nothing with %j', async (url) => {
    const invoke = vi.fn(async () => null);
    installBridge(invoke);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    expect(await openLink(url)).toBe(false);
    expect(invoke).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
  });

  test('outside the host opens a new browsing context without opener or referrer', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    expect(await openLink('https://example.com/a b')).toBe(true);
    expect(open).toHaveBeenCalledWith('https://example.com/a%20b', '_blank', 'noopener,noreferrer');
  });

  test('inside the host hands the link to shell.openUrl', async () => {
    const invoke = vi.fn(async () => null);
    installBridge(invoke);
    const open = vi.spyOn(window, 'open');
    expect(await openLink('HTTP://Example.com/news?id=1')).toBe(true);
    expect(invoke).toHaveBeenCalledWith('shell.openUrl', { url: 'http://example.com/news?id=1' });
    expect(open).not.toHaveBeenCalled();
  });

  test('a refusal by the host is logged under platform.openLink and answered with false', async () => {
    const refusal = new Error('the link is outside the allowed scope');
    installBridge(vi.fn(async () => Promise.reject(refusal)));
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await openLink('https://example.com')).toBe(false);
    expect(log).toHaveBeenCalledWith('[tessivo] platform.openLink', refusal);
  });
});
