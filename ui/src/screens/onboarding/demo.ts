// The looping demonstration of a dictation on the "How it works" step.

export type DemoPhase = 'idle' | 'recording' | 'transcribing' | 'complete';

export const DEMO_DURATIONS: Readonly<Record<DemoPhase, number>> = {
  idle: 2000,
  recording: 3000,
  transcribing: 2200,
  complete: 2000,
};

const ORDER: readonly DemoPhase[] = ['idle', 'recording', 'transcribing', 'complete'];

export function nextDemoPhase(phase: DemoPhase): DemoPhase {
  return ORDER[(ORDER.indexOf(phase) + 1) % ORDER.length] ?? 'idle';
}

/** The stages in the order the chips show them, with the phase each one stands for. */
export const DEMO_STAGES: readonly { phase: DemoPhase; key: string }[] = [
  { phase: 'recording', key: 'onboarding.test.stageRecord' },
  { phase: 'transcribing', key: 'onboarding.test.stageStt' },
  { phase: 'complete', key: 'onboarding.test.stageOutput' },
];

export type StageLook = 'current' | 'done' | 'pending';

export function stageLook(stage: DemoPhase, phase: DemoPhase): StageLook {
  const s = ORDER.indexOf(stage);
  const p = ORDER.indexOf(phase);
  return s === p ? 'current' : s < p ? 'done' : 'pending';
}

/** The transcript appears letter by letter and finishes a little before the phase ends. */
export function revealIntervalMs(text: string): number {
  return DEMO_DURATIONS.transcribing / (text.length + 4);
}

export const BAR_PEAKS = [6, 12, 8, 15, 5, 11, 4] as const;
