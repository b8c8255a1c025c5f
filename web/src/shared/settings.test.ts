import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakePlatform, type FakeNative } from '../platform/fakePlatform';
import {
  clampRefreshMs,
  createLazyStore,
  DEFAULT_SETTINGS,
  loadSettings,
  normalizeSettings,
  saveSettings,
  settingsStore,
} from './settings';

describe('refresh interval in effect', () => {
  it.each([
    [undefined, 1000],
    [null, 1000],
    [0, 1000],
    [Number.NaN, 1000],
    [Number.POSITIVE_INFINITY, 1000],
    ['1500', 1000],
    [true, 1000],
    [599.4, 600],
    [599.5, 600],
    [1234.5, 1235],
    [1234.4, 1234],
    [5000.5, 5000],
    [99999, 5000],
    [-5, 600],
    [2500, 2500],
  ])('%s gives %s', (value, expected) => {
    expect(clampRefreshMs(value)).toBe(expected);
  });
});

describe('normal form of the settings', () => {
  it.each([
    ['nothing', undefined, { ...DEFAULT_SETTINGS }],
    ['a text', 'settings', { ...DEFAULT_SETTINGS }],
    ['a list', [1, 2], { ...DEFAULT_SETTINGS }],
    ['a record without captureQuality', { targetLanguage: 'German' }, { ...DEFAULT_SETTINGS, targetLanguage: 'German' }],
    ['a refresh of 50', { refreshMs: 50 }, { ...DEFAULT_SETTINGS, refreshMs: 600 }],
    ['a refresh of 0', { refreshMs: 0 }, { ...DEFAULT_SETTINGS, refreshMs: 1000 }],
    ['an unknown key', { theme: 'dark' }, { ...DEFAULT_SETTINGS, theme: 'dark' }],
    ['an unknown quality, kept as given', { captureQuality: 'ultra' }, { ...DEFAULT_SETTINGS, captureQuality: 'ultra' }],
  ])('of %s', (_name, value, expected) => {
    expect(normalizeSettings(value)).toEqual(expected);
  });

  it('never hands out the shared defaults for a caller to change', () => {
    const settings = normalizeSettings();
    settings.targetLanguage = 'French';
    expect(DEFAULT_SETTINGS.targetLanguage).toBe('English');
  });
});

describe('settings store', () => {
  let fake: FakeNative;
  beforeEach(() => {
    fake = installFakePlatform();
  });

  it('opens settings.json with a 250 ms auto-save and the default record, and gives the defaults on a first start', async () => {
    // A fresh copy of the module, so that its own store opens here and not in an earlier test.
    vi.resetModules();
    const fresh = await import('./settings');
    const defaults = {
      targetLanguage: 'English',
      hotkey: 'Ctrl+Alt+O',
      refreshMs: 1000,
      captureQuality: 'fast',
      overlayMonitorId: 'primary',
      modelPreference: '',
    };
    expect(await fresh.loadSettings()).toEqual(defaults);
    expect(fake.callsOf('plugin:store|load')).toEqual([
      { path: 'settings.json', options: { autoSave: 250, defaults: { settings: defaults }, notice: true } },
    ]);
  });

  it('loads a stored record normalised and writes back the keys it does not know', async () => {
    fake = installFakePlatform({
      files: { 'settings.json': { settings: { refreshMs: 50, targetLanguage: 'Korean', theme: 'dark' } } },
    });
    const loaded = await loadSettings(settingsStore);
    expect(loaded).toEqual({ ...DEFAULT_SETTINGS, refreshMs: 600, targetLanguage: 'Korean', theme: 'dark' });

    await saveSettings({ ...loaded, refreshMs: 9000 });
    expect(fake.files.get('settings.json')).toEqual({
      settings: { ...DEFAULT_SETTINGS, refreshMs: 5000, targetLanguage: 'Korean', theme: 'dark' },
    });
    expect(fake.commandsCalled().slice(-2)).toEqual(['plugin:store|set', 'plugin:store|save']);
  });

  it('opens the file once, and a failed opening fails every later use without a retry', async () => {
    fake.on('plugin:store|load', () => {
      throw 'Store directory is not writable';
    });
    const store = createLazyStore('broken.json', { autoSave: 250, defaults: {} });
    await expect(loadSettings(store)).rejects.toBe('Store directory is not writable');
    await expect(saveSettings({ ...DEFAULT_SETTINGS }, store)).rejects.toBe('Store directory is not writable');
    expect(fake.callsOf('plugin:store|load')).toHaveLength(1);
  });

  it('fails a save whose write to disk fails', async () => {
    fake.on('plugin:store|save', () => {
      throw 'Disk full';
    });
    await expect(saveSettings({ ...DEFAULT_SETTINGS })).rejects.toBe('Disk full');
  });
});
