import { describe, expect, it } from 'vitest';
import type { HttpAnswer } from '../bridge/updates';
import { installHelpUrl, mailLink, progressMeter, REMINDER_INTERVAL_MS, reminderDue, sendSupport } from './updates';

const HOUR = 60 * 60 * 1000;

describe('reminderDue', () => {
  const now = 1_800_000_000_000;
  it.each([
    ['no stored time', null, true],
    ['an invalid time', 'soon', true],
    ['an empty time', '', true],
    ['a time in the future', String(now + HOUR), true],
    ['335 hours ago', String(now - 335 * HOUR), false],
    ['336 hours ago', String(now - 336 * HOUR), true],
    ['just now', String(now), false],
  ])('%s', (_, last, due) => {
    expect(reminderDue(now, last)).toBe(due);
  });
  it('waits two weeks', () => expect(REMINDER_INTERVAL_MS).toBe(1_209_600_000));
});

describe('installHelpUrl', () => {
  it.each([
    ['beta', 'Linux x86_64', /beta$/],
    ['stable', 'Win32', /install-windows$/],
    ['stable', 'Linux x86_64', /install-linux$/],
    ['stable', 'MacIntel', /install-macos$/],
  ])('%s on %s', (channel, platform, page) => {
    expect(installHelpUrl(channel, platform)).toMatch(page);
  });
});

describe('progressMeter', () => {
  it.each([
    [
      'with a length',
      [
        { event: 'Started', data: { contentLength: 200 } },
        { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Progress', data: { chunkLength: 150 } },
      ],
      [null, 25, 100],
    ],
    [
      'without a length',
      [
        { event: 'Started', data: {} },
        { event: 'Progress', data: { chunkLength: 50 } },
      ],
      [null, null],
    ],
    [
      'more than announced',
      [
        { event: 'Started', data: { contentLength: 10 } },
        { event: 'Progress', data: { chunkLength: 30 } },
      ],
      [null, 100],
    ],
  ] as const)('%s', (_, events, reported) => {
    const seen: Array<number | null> = [];
    const meter = progressMeter((p) => seen.push(p));
    for (const e of events) meter(e as never);
    expect(seen).toEqual(reported);
  });
});

describe('sendSupport', () => {
  const message = { subject: '  Crash  ', message: '\n It broke \n', version: '5.0.1', os: 'Mozilla/5.0' };
  const answer = (status: number, body: string) => async (): Promise<HttpAnswer> => ({ status, body: new TextEncoder().encode(body) });

  it('posts exactly the trimmed message, the version and the user-agent string as JSON', async () => {
    const sent: unknown[] = [];
    await sendSupport(message, async (url, method, headers, body) => {
      sent.push({ url, method, headers, body: JSON.parse(new TextDecoder().decode(body)) });
      return { status: 200, body: new TextEncoder().encode('{"ok": true}') };
    });
    expect(sent).toEqual([
      {
        url: 'https://veskar.app/api/support',
        method: 'POST',
        headers: [['Content-Type', 'application/json']],
        body: { subject: 'Crash', message: 'It broke', version: '5.0.1', os: 'Mozilla/5.0' },
      },
    ]);
  });

  it.each([
    ['{"ok": false}', 200, '{"ok": false}', 'no support endpoint'],
    ['a body that is not JSON', 200, '<html>', 'no support endpoint'],
    ['status 500', 500, '{"ok": true}', 'server responded 500'],
  ])('fails on %s', async (_, status, body, error) => {
    await expect(sendSupport(message, answer(status, body))).rejects.toThrow(error);
  });

  it('keeps the subject inside the mail link\u2019s encoded subject', () => {
    const link = new URL(mailLink('a&cc=x@y'));
    expect(link.searchParams.get('subject')).toBe('a&cc=x@y');
    expect(link.searchParams.get('cc')).toBeNull();
  });
});
