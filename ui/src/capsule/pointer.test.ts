import { describe, expect, it } from 'vitest';
import { PointerGesture } from './pointer';

type Step = ['down' | 'move', number, number] | ['up'];

function run(steps: Step[]) {
  const g = new PointerGesture();
  const drags: number[] = [];
  const ups: string[] = [];
  steps.forEach((step, i) => {
    if (step[0] === 'down') g.down(step[1], step[2]);
    else if (step[0] === 'move') {
      if (g.move(step[1], step[2])) drags.push(i);
    } else ups.push(g.up());
  });
  return { drags, ups };
}

describe('click or drag', () => {
  it.each<[string, Step[], number[], string[]]>([
    ['no movement is a click', [['down', 100, 100], ['up']], [], ['click']],
    [
      '5 px in both directions is still a click',
      [['down', 100, 100], ['move', 105, 95], ['up']],
      [],
      ['click'],
    ],
    [
      '6 px horizontally starts a drag',
      [['down', 100, 100], ['move', 106, 100], ['up']],
      [1],
      ['drag'],
    ],
    [
      '6 px vertically starts a drag',
      [['down', 100, 100], ['move', 100, 94], ['up']],
      [1],
      ['drag'],
    ],
    [
      'the drag starts once, however far the pointer goes',
      [['down', 0, 0], ['move', 3, 3], ['move', 10, 0], ['move', 40, 40], ['up']],
      [2],
      ['drag'],
    ],
    ['moves without a press start nothing', [['move', 50, 50], ['up']], [], ['click']],
    [
      'a drag is forgotten after its release',
      [['down', 0, 0], ['move', 20, 0], ['up'], ['down', 0, 0], ['up']],
      [1],
      ['drag', 'click'],
    ],
  ])('%s', (_name, steps, drags, ups) => {
    expect(run(steps)).toEqual({ drags, ups });
  });
});
