import { useEffect } from 'react';
import { CapsuleView } from '../capsule/CapsuleView';
import { adoptConfigLanguage } from '../events/subscribe';
import { commands } from '../native';
import { useAppStore } from '../stores/appStore';
import { useNativeEvents } from './useNativeEvents';
import { useTheme } from './useTheme';

export async function loadCapsuleConfig(): Promise<void> {
  try {
    const config = await commands.getConfig();
    useAppStore.getState().setConfig(config);
    adoptConfigLanguage(config);
  } catch (error) {
    console.error('Failed to load config in capsule:', error);
  }
}

export function CapsuleApp() {
  useNativeEvents();
  useTheme();
  useEffect(() => {
    void loadCapsuleConfig();
  }, []);
  return <CapsuleView />;
}
