import { beforeEach, describe, expect, it } from 'vitest';
import { installFakePlatform, makeMonitor, type FakeNative } from '../platform/fakePlatform';
import {
  clearApiKey,
  createStream,
  deleteStream,
  hasApiKey,
  keepaliveStream,
  saveApiKey,
  translateFrame,
} from './commands';
import { errorText } from './errorText';
import { loadMonitors, monitorOptions } from './monitors';

describe('command wrappers', () => {
  let fake: FakeNative;
  beforeEach(() => {
    fake = installFakePlatform();
  });

  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['has_api_key', () => hasApiKey(), 'has_api_key', {}],
    ['save_api_key', () => saveApiKey('  tsn_fake  '), 'save_api_key', { apiKey: '  tsn_fake  ' }],
    ['clear_api_key', () => clearApiKey(), 'clear_api_key', {}],
    ['create_stream with an id', () => createStream('Hcompany/Holo3-35B-A3B'), 'create_stream', { args: { modelPreference: 'Hcompany/Holo3-35B-A3B' } }],
    ['create_stream with no id', () => createStream(undefined), 'create_stream', { args: { modelPreference: null } }],
    ['create_stream with ""', () => createStream(''), 'create_stream', { args: { modelPreference: null } }],
    ['keepalive_stream', () => keepaliveStream('s/1'), 'keepalive_stream', { streamId: 's/1' }],
    ['delete_stream', () => deleteStream('s/1'), 'delete_stream', { streamId: 's/1' }],
    ['translate_frame', () => translateFrame('s/1', 'm', 'Thai'), 'translate_frame', { args: { streamId: 's/1', modelId: 'm', targetLanguage: 'Thai' } }],
  ])('%s sends its argument object', async (_name, call, command, args) => {
    fake.on(command, () => null);
    await call();
    expect(fake.calls).toEqual([{ command, args }]);
  });

  it('hands back results and the native half\'s error texts unchanged', async () => {
    fake.on('has_api_key', () => true);
    fake.on('translate_frame', () => '```json\n{"items":[]}\n```');
    fake.on('delete_stream', () => {
      throw 'Tessaline request failed with status 500 Internal Server Error: boom';
    });
    expect(await hasApiKey()).toBe(true);
    expect(await translateFrame('s', 'm', 'English')).toBe('```json\n{"items":[]}\n```');
    await expect(deleteStream('s')).rejects.toBe('Tessaline request failed with status 500 Internal Server Error: boom');
  });
});

describe('failure text', () => {
  it.each<[string, unknown, string]>([
    ['a text unchanged', 'Tessaline request failed with status 503 Service Unavailable.', 'Tessaline request failed with status 503 Service Unavailable.'],
    ['an error object by its message', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['the number 5 as 5', 5, '5'],
    ['a record as its JSON', { code: 7 }, '{"code":7}'],
    ['nothing as undefined', undefined, 'undefined'],
  ])('shows %s', (_name, failure, expected) => {
    expect(errorText(failure)).toBe(expected);
  });
});

describe('monitor options', () => {
  it('begin with the primary monitor and name the others, or number them from 1', () => {
    expect(monitorOptions([{ name: 'DELL U2720Q' }, { name: '' }, { name: null }])).toEqual([
      { id: 'primary', label: 'Primary monitor' },
      { id: '0', label: 'DELL U2720Q' },
      { id: '1', label: 'Monitor 2' },
      { id: '2', label: 'Monitor 3' },
    ]);
  });

  it('hold only the primary monitor when none is reported', async () => {
    installFakePlatform({ monitors: [] });
    const kept: unknown[] = [];
    await loadMonitors((options) => kept.push(options));
    expect(kept).toEqual([[{ id: 'primary', label: 'Primary monitor' }]]);
  });

  it('are read from the framework\'s monitor list', async () => {
    installFakePlatform({ monitors: [makeMonitor('Left', -1920, 0, 1920, 1080), makeMonitor(null, 0, 0, 2560, 1440)] });
    expect(await loadMonitors(() => undefined)).toEqual([
      { id: 'primary', label: 'Primary monitor' },
      { id: '0', label: 'Left' },
      { id: '1', label: 'Monitor 2' },
    ]);
  });
});
