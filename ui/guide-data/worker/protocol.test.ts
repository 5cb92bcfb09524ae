import { describe, expect, test } from 'vitest';
import { STREAM_ORDER, type StreamStage, walkStreamOrder, type WorkerToPage } from './protocol';

type Op = WorkerToPage['op'];

describe('the order of a streamed load', () => {
  // The loads the page knows, each ending where it should.
  test.each<[string, Op[], StreamStage]>([
    ['a body the page hands on', ['progress', 'programs', 'programs', 'parsed', 'progress', 'done'], 'over'],
    ['a body without programmes', ['parsed', 'done'], 'over'],
    [
      'a body read from the socket',
      ['socket-opened', 'kept', 'programs', 'progress', 'body-read', 'programs', 'parsed', 'done'],
      'over',
    ],
    ['a socket that could not be used', ['socket-failed', 'programs', 'parsed', 'done'], 'over'],
    ['a failure held back until the socket failed', ['socket-failed', 'error'], 'over'],
    ['a failure held back until the body was read', ['socket-opened', 'kept', 'body-read', 'error'], 'over'],
    ['a socket read that broke off', ['socket-opened', 'kept', 'body-error'], 'over'],
    ['a removal before the write', ['programs', 'cache-dropped', 'parsed', 'done'], 'over'],
    ['a load still writing', ['programs', 'parsed', 'progress'], 'writing'],
  ])('%s', (_what, ops, end) => {
    expect(walkStreamOrder(ops)).toBe(end);
  });

  test.each<[string, Op[], string]>([
    [
      'a batch after the guide was handed on',
      ['parsed', 'programs'],
      "'programs' (message 1) cannot come in the stage 'writing'",
    ],
    ['a second end', ['parsed', 'done', 'done'], "'done' (message 2) cannot come in the stage 'over'"],
    ['a copy of the body without a socket', ['kept'], "'kept' (message 0) cannot come in the stage 'start'"],
    [
      'a failure after the guide was handed on',
      ['parsed', 'error'],
      "'error' (message 1) cannot come in the stage 'writing'",
    ],
    [
      'a socket given up once it opened',
      ['socket-opened', 'socket-failed'],
      "'socket-failed' (message 1) cannot come in the stage 'socket'",
    ],
  ])('%s is out of order', (_what, ops, failure) => {
    expect(() => walkStreamOrder(ops)).toThrow(failure);
  });

  test('every stage but the end is left by a failure or by the next stage, and the end takes nothing', () => {
    for (const [stage, next] of Object.entries(STREAM_ORDER) as Array<
      [StreamStage, Partial<Record<Op, StreamStage>>]
    >) {
      if (stage === 'over') expect(next).toEqual({});
      else expect(Object.values(next)).toContain('over');
    }
  });
});
