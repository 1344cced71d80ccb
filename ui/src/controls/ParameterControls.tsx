import { parameterDefinitions, seedParameterKeys, sliderParameterKeys, type GenerationParameters, type ParameterKey } from "../lib/parameters";
import { ParameterKnob } from "./ParameterKnob";
import { ParameterSlider } from "./ParameterSlider";

export interface ParameterControlsProps {
  engine: string;
  parameters: GenerationParameters;
  onChange: (key: ParameterKey, value: number) => void;
  /** Each control's help tip; off where a page shows the bare controls. */
  withHelp?: boolean;
}

/** An engine's parameters: a knob for each (three to a row), then the seed as a slider when it has one. */
export function ParameterControls({ engine, parameters, onChange, withHelp = true }: ParameterControlsProps) {
  return (
    <>
      <div className="parameter-knob-grid">
        {sliderParameterKeys(engine).map((key) => {
          const definition = parameterDefinitions[key];
          return (
            <ParameterKnob
              key={key}
              label={definition.shortLabel ?? definition.label}
              value={parameters[key]}
              min={definition.min}
              max={definition.max}
              step={definition.step}
              display={definition.format(parameters[key])}
              helpText={withHelp ? definition.helpText : undefined}
              onChange={(value) => onChange(key, value)}
            />
          );
        })}
      </div>
      {seedParameterKeys(engine).map((key) => {
        const definition = parameterDefinitions[key];
        return (
          <ParameterSlider
            key={key}
            label={definition.label}
            min={definition.min}
            max={definition.max}
            step={definition.step}
            value={parameters[key]}
            display={definition.format(parameters[key])}
            helpText={withHelp ? definition.helpText : undefined}
            onChange={(value) => onChange(key, value)}
          />
        );
      })}
    </>
  );
}
