import { useEffect, useState } from 'react';
import { CapsuleView } from '../capsule/CapsuleView';
import { adoptConfigLanguage } from '../events/subscribe';
import { readCapsuleShowWords } from '../capsule/words';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';
import { useNativeEvents } from './useNativeEvents';
import { useTheme } from './useTheme';

export async function loadCapsuleConfig(): Promise<void> {
  try {
    const [config, capsuleShowWords] = await Promise.all([
      commands.getConfig(),
      readCapsuleShowWords(),
    ]);
    useAppStore.getState().set({ capsuleShowWords });
    adoptConfigLanguage(useAppStore.getState().loadConfig(config));
  } catch (error) {
    console.error('Failed to load config in capsule:', error);
  }
}

/** The capsule view appears once the configuration has been read (or failed to be). */
export function CapsuleApp() {
  useNativeEvents();
  useTheme();
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    void loadCapsuleConfig().then(() => setLoaded(true));
  }, []);
  return loaded ? <CapsuleView /> : null;
}
