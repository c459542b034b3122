import { setVendorEndpoint } from '../config/preset';
import '../native';
import { holdEventsAsAFreshPage } from '../native/events';
import { installFakeBridge, type FakeSetup } from '../native/fake';
import { resetAppStore } from '../stores/appStore';
import { resetConfirmStore } from '../stores/confirmStore';
import { resetKeptStore } from '../stores/keptStore';
import { resetToastStore } from '../stores/toastStore';
import { resetKeyStorageNotice } from '../app/keyStorage';

/** A fresh page: an empty store and a new in-memory native side for the given window. */
export function freshPage(setup: FakeSetup = {}, label: 'main' | 'capsule' = 'main') {
  resetAppStore();
  resetKeptStore();
  resetToastStore();
  resetConfirmStore();
  resetKeyStorageNotice();
  localStorage.clear();
  setVendorEndpoint(null);
  holdEventsAsAFreshPage();
  return installFakeBridge(window, setup, label);
}

/** Lets pending promise callbacks (bridge replies and what follows them) run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
