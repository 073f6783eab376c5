// Shared set-up of the page's unit tests.
import { configure } from '@testing-library/dom';
import { patientMs } from './test-support/waits.ts';

// findBy and waitFor wait as long as the other suites' waits, not the library's one second.
configure({ asyncUtilTimeout: patientMs });
