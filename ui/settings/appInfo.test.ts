import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { APP_VERSION, websiteHost } from './appInfo';

const root = new URL('../../', import.meta.url);

describe('application facts', () => {
  it('states the same version as the build', () => {
    const pkg = JSON.parse(readFileSync(new URL('package.json', root), 'utf8')) as { version: string };
    const cmake = /project\(velmora VERSION (\S+)/.exec(readFileSync(new URL('CMakeLists.txt', root), 'utf8'))?.[1];
    expect([pkg.version, cmake]).toEqual([APP_VERSION, APP_VERSION]);
  });

  it('names the web site by its host', () => {
    expect(websiteHost('https://velmora.app/')).toBe('velmora.app');
  });
});
