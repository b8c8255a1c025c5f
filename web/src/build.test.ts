import { describe, expect, it } from 'vitest';

describe('build settings', () => {
  it('gives the page the service endpoint with its version prefix', () => {
    expect(__SERVICE_BASE_URL__).toMatch(/^https?:\/\/.+\/v1$/);
  });
});
