import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test-support/fakeShell.ts';
import { violationReport } from './violations.ts';
import { patient } from '../test-support/waits.ts';

afterEach(() => {
  delete window.__KELDRIN__;
});

describe('violationReport', () => {
  it.each([
    [
      {
        effectiveDirective: 'script-src',
        blockedURI: 'https://evil.example/x.js',
        sourceFile: 'keldrin://localhost/assets/index.js',
        lineNumber: 12,
      },
      'script-src https://evil.example/x.js @ keldrin://localhost/assets/index.js:12',
    ],
    [
      { effectiveDirective: 'style-src-elem', blockedURI: '', sourceFile: '', lineNumber: 0 },
      'style-src-elem (inline) @ :0',
    ],
    [
      { effectiveDirective: 'img-src', blockedURI: 'data', sourceFile: '', lineNumber: Number.NaN },
      'img-src data @ :0',
    ],
  ])('%o gives %s', (event, report) => {
    expect(violationReport(event)).toBe(report);
  });
});

describe('reportPolicyViolations', () => {
  const violation = () =>
    Object.assign(new Event('securitypolicyviolation'), {
      effectiveDirective: 'connect-src',
      blockedURI: 'https://tracker.example',
      sourceFile: '',
      lineNumber: 3,
    });

  it('sends one report per event inside the shell and ignores failures', async () => {
    const shell = installFakeShell({
      csp_violation: () => {
        throw 'not logged';
      },
    });
    vi.resetModules();
    const { reportPolicyViolations } = await import('./violations.ts');
    reportPolicyViolations();
    reportPolicyViolations();
    document.dispatchEvent(violation());
    document.dispatchEvent(violation());
    await vi.waitFor(() => expect(shell.calls).toHaveLength(2), patient);
    expect(shell.calls[0]).toEqual({
      cmd: 'csp_violation',
      args: { report: 'connect-src https://tracker.example @ :3' },
    });
  });

  it('listens for nothing in a plain browser', async () => {
    vi.resetModules();
    const { reportPolicyViolations } = await import('./violations.ts');
    const add = vi.spyOn(document, 'addEventListener');
    reportPolicyViolations();
    expect(add).not.toHaveBeenCalled();
  });
});
