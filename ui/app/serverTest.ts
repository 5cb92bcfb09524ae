// The details step's server test: the primary and each filled fallback, one after another.
import { normalizeServerUrl, testXtreamServer } from '../catalogue/xtream';
import type { ServerStatus } from '../catalogue/types';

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
) => Promise<ServerStatus>;

/** Tests the targets in order, never two at once; never fails. */
export async function testConnection(
  input: ServerTestInput,
  test: ServerTester = testXtreamServer,
): Promise<ConnectionTestResult[]> {
  const username = input.username.trim();
  const password = input.password.trim();
  const userAgent = input.userAgent.trim() || undefined;
  const results: ConnectionTestResult[] = [];
  for (const target of testTargets(input.server, input.fallbackServers)) {
    const status = await test(target.url, username, password, userAgent);
    results.push(
      status.online
        ? { url: target.url, label: target.label, online: true, latencyMs: status.latencyMs }
        : { url: target.url, label: target.label, online: false, error: status.error },
    );
  }
  return results;
}

export type TestSummary = 'all-ok' | 'some-failed' | 'all-failed';

export function testSummary(results: readonly ConnectionTestResult[]): TestSummary {
  const online = results.filter((r) => r.online).length;
  if (online === 0) return 'all-failed';
  return online < results.length ? 'some-failed' : 'all-ok';
}
