// A stand-in for `invoke` in unit tests of the service wrappers: records each
// call and answers with `reply`, or rejects with `fail` when it is set.
export interface FakeInvoke {
  calls: unknown[][];
  reply: unknown;
  fail: unknown;
  call(...args: unknown[]): Promise<unknown>;
}

export function createFakeInvoke(): FakeInvoke {
  const fake: FakeInvoke = {
    calls: [],
    reply: undefined,
    fail: undefined,
    call(...args: unknown[]): Promise<unknown> {
      fake.calls.push(args);
      return fake.fail !== undefined ? Promise.reject(fake.fail) : Promise.resolve(fake.reply);
    },
  };
  return fake;
}
