import { useState, type ReactNode } from "react";
import {
  ArrowLeftRight,
  AudioLines,
  BookOpen,
  ChartColumn,
  ChevronLeft,
  ChevronRight,
  CircleCheck,
  CloudOff,
  Cpu,
  Earth,
  ShieldCheck,
  Sparkles,
  UsersRound,
  WandSparkles,
  type LucideIcon,
} from "lucide-react";
import appIcon from "../../assets/quenari-icon-256.png";
import { defaultAppSettings } from "../../lib/appSettings";
import { engineDisplayNames } from "../../lib/vocabulary";
import "./welcome.css";

type Tone = "blue" | "purple" | "pink" | "orange" | "red" | "teal" | "green";

export function WelcomeInfoRow({ icon: Icon, tone, title, description }: { icon: LucideIcon; tone: Tone; title: string; description: string }) {
  return (
    <div className="welcome-row">
      <span className={`welcome-row-icon tone-${tone}`} aria-hidden="true">
        <Icon size={18} />
      </span>
      <div>
        <strong>{title}</strong>
        <p>{description}</p>
      </div>
    </div>
  );
}

const AppLogo = () => <img className="welcome-logo" src={appIcon} alt="" />;

function Symbol({ icon: Icon, tone }: { icon: LucideIcon; tone: Tone }) {
  return (
    <span className={`welcome-symbol tone-${tone}`} aria-hidden="true">
      <Icon size={34} />
    </span>
  );
}

export function WelcomeIntroPage() {
  return (
    <div className="welcome-slide welcome-intro">
      <AppLogo />
      <h2>Welcome to Quenari</h2>
      <p className="welcome-subtitle">Zazud Arori DI for Linux</p>
      <p>
        Generate natural speech with Kokoro, OmniVoice, and more, explore 600+ languages, transform voices, and clone voices
        locally on your computer with complete privacy.
      </p>
    </div>
  );
}

export function WelcomeFeaturesPage() {
  return (
    <div className="welcome-slide">
      <Symbol icon={Sparkles} tone="purple" />
      <h2>Powerful AI Features</h2>
      <div className="welcome-rows">
        <WelcomeInfoRow icon={AudioLines} tone="blue" title="AI Speech Generation" description="Convert text to natural-sounding speech with local models including Kokoro, OmniVoice, and Qwen" />
        <WelcomeInfoRow icon={ArrowLeftRight} tone="purple" title="Voice Changer" description="Transform any audio into a different voice while preserving emotion" />
        <WelcomeInfoRow icon={WandSparkles} tone="pink" title="Voice Design" description="Create brand-new synthetic voices from natural-language prompts and sample scripts" />
        <WelcomeInfoRow icon={UsersRound} tone="orange" title="Voice Cloning" description="Create custom voices from short audio samples" />
        <WelcomeInfoRow icon={BookOpen} tone="red" title="AI Audiobooks" description="Generate complete audiobooks from text files with automatic chapter detection" />
        <WelcomeInfoRow icon={Earth} tone="teal" title="OmniVoice: 600+ Languages" description="Browse OmniVoice accents across 600+ languages, then pair them with built-in voices, cloning, and emotion tags" />
      </div>
    </div>
  );
}

export function WelcomePrivacyPage() {
  return (
    <div className="welcome-slide">
      <Symbol icon={ShieldCheck} tone="green" />
      <h2>Your Privacy is Protected</h2>
      <div className="welcome-rows">
        <WelcomeInfoRow icon={Cpu} tone="green" title="100% Local Processing" description="All AI models run entirely on your computer. Nothing leaves your device" />
        <WelcomeInfoRow icon={CloudOff} tone="green" title="No Cloud Sync" description="Your audio files and history stay on your computer, always" />
        <WelcomeInfoRow icon={ChartColumn} tone="green" title="No Telemetry" description="Zero analytics, tracking, or usage data collection" />
        <WelcomeInfoRow icon={UsersRound} tone="green" title="Local Voice Cloning" description="Create custom voices from audio samples without sending data to external servers" />
      </div>
      <p className="welcome-footnote">Configure privacy settings anytime in Settings &gt; Data &amp; Privacy</p>
    </div>
  );
}

/** What the last slide says of the model a first generation uses: nothing downloads until the user asks. */
export function startModelLine(): string {
  const model = defaultAppSettings().selectedModel;
  return `Quenari starts with the default ${engineDisplayNames[model] ?? model} model: download it before your first generation.`;
}

export function WelcomeStartPage({ onStart }: { onStart: () => void }) {
  return (
    <div className="welcome-slide welcome-start">
      <Symbol icon={CircleCheck} tone="green" />
      <h2>Ready to Begin</h2>
      <p>{startModelLine()}</p>
      <p>You can manage models anytime from the Model Manager.</p>
      <button type="button" className="welcome-start-button" onClick={onStart}>
        Get Started <ChevronRight size={16} aria-hidden="true" />
      </button>
      <p className="welcome-footnote">Ctrl + Shift + ? to see keyboard shortcuts anytime</p>
    </div>
  );
}

/** The four slides of a first start; only "Get Started" on the last one closes it. */
export function WelcomeDialog({ onClose }: { onClose: () => void }) {
  const [index, setIndex] = useState(0);
  const slides: ReactNode[] = [
    <WelcomeIntroPage key="intro" />,
    <WelcomeFeaturesPage key="features" />,
    <WelcomePrivacyPage key="privacy" />,
    <WelcomeStartPage key="start" onStart={onClose} />,
  ];
  const last = index === slides.length - 1;
  return (
    <div className="modal-backdrop welcome-backdrop">
      <div className="welcome-dialog" role="dialog" aria-modal="true" aria-label="Welcome to Quenari" data-slide={index}>
        <div className="welcome-body">{slides[index]}</div>
        <footer className="welcome-footer">
          <button type="button" className="welcome-nav" disabled={index === 0} onClick={() => setIndex(index - 1)}>
            <ChevronLeft size={16} aria-hidden="true" /> Back
          </button>
          <div className="welcome-dots" aria-hidden="true">
            {slides.map((_, dot) => (
              <span key={dot} className={dot === index ? "active" : ""} />
            ))}
          </div>
          {last ? (
            <span className="welcome-nav-space" />
          ) : (
            <button type="button" className="welcome-nav" onClick={() => setIndex(index + 1)}>
              Next <ChevronRight size={16} aria-hidden="true" />
            </button>
          )}
        </footer>
      </div>
    </div>
  );
}
