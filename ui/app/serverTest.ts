// The details step's server test: the primary and each filled fallback, one after another.
import { normalizeServerUrl, testXtreamServer } from '../catalogue/xtream';
import type { ServerStatus } from '../catalogue/types';
import { Deadline, durationText, waitLimit } from '../platform/responseLimits';

export interface ConnectionTestResult {
  url: string;
  label: string;
  online: boolean;
  latencyMs?: number;
  error?: string;
}

export interface ServerTestInput {
  server: string;
  username: string;
  password: string;
  userAgent: string;
  fallbackServers: readonly string[];
}

export interface TestTarget {
  url: string;
  label: string;
}

/** The primary always; a fallback only when its address is not empty, numbered by its field. */
export function testTargets(server: string, fallbackServers: readonly string[]): TestTarget[] {
  const targets: TestTarget[] = [{ url: normalizeServerUrl(server), label: 'Primary' }];
  fallbackServers.forEach((field, i) => {
    const url = normalizeServerUrl(field);
    if (url !== '') targets.push({ url, label: `Fallback ${i + 1}` });
  });
  return targets;
}

export type ServerTester = (
  server: string,
  username: string,
  password: string,
  userAgent?: string,
  signal?: AbortSignal,
) => Promise<ServerStatus>;

/** The row of the server being tested when the test's bound passed. */
export function serverTestTooLongText(ms: number): string {
  return `The server test took longer than ${durationText(ms)}`;
}

/** The row of a server the test did not reach before its bound passed. */
export function notTestedText(ms: number): string {
  return `Not tested: the server test took longer than ${durationText(ms)}`;
}

/**
 * Tests the targets in order, never two at once; never fails. The test as a whole ends within
 * the bound of the walk over an account's servers (WAIT_LIMITS.fallbackWalk, 2 minutes): it tries
 * the same servers, and each dead one costs up to the account request's 45 s, so a primary and
 * two fallbacks would keep the step (its Back button too) waiting over two minutes. When the
 * bound passes, the server being tested is given up and the ones after it are not tested; the
 * rows before it stand.
 */
export async function testConnection(
  input: ServerTestInput,
  test: ServerTester = testXtreamServer,
): Promise<ConnectionTestResult[]> {
  const username = input.username.trim();
  const password = input.password.trim();
  const userAgent = input.userAgent.trim() || undefined;
  const results: ConnectionTestResult[] = [];
  const bound = waitLimit('fallbackWalk');
  const deadline = new Deadline(bound, serverTestTooLongText(bound));
  // Ends the wait on the target being tested, whether or not the tester heeds the signal.
  const passed = new Promise<ServerStatus>((resolve) =>
    deadline.signal.addEventListener('abort', () => resolve({ online: false, error: serverTestTooLongText(bound) }), {
      once: true,
    }),
  );
  try {
    for (const target of testTargets(input.server, input.fallbackServers)) {
      const status: ServerStatus = deadline.passed
        ? { online: false, error: notTestedText(bound) }
        : await Promise.race([test(target.url, username, password, userAgent, deadline.signal), passed]);
      results.push(
        status.online
          ? { url: target.url, label: target.label, online: true, latencyMs: status.latencyMs }
          : { url: target.url, label: target.label, online: false, error: status.error },
      );
    }
  } finally {
    deadline.dispose();
  }
  return results;
}

export type TestSummary = 'all-ok' | 'some-failed' | 'all-failed';

export function testSummary(results: readonly ConnectionTestResult[]): TestSummary {
  const online = results.filter((r) => r.online).length;
  if (online === 0) return 'all-failed';
  return online < results.length ? 'some-failed' : 'all-ok';
}
