import { commands } from '../native';

/**
 * What has been heard so far: the finished part of the transcript (each final result carries the
 * whole of it) followed by the utterance still being spoken.
 */
export function liveWords(finalTranscript: string, partial: string): string {
  return [finalTranscript.trim(), partial.trim()].filter((part) => part !== '').join(' ');
}

/** The words-while-speaking switch; a failed read leaves it on, as the native side reads it. */
export async function readCapsuleShowWords(): Promise<boolean> {
  try {
    return (await commands.getCapsuleShowWords()) !== false;
  } catch (error) {
    console.error('Failed to read the words-while-speaking switch:', error);
    return true;
  }
}
